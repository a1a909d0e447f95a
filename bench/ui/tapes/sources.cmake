#The tape views : what the waveform view costs the host's frame.
zarn_sources (BENCH
                  WaveformBench.cpp)
