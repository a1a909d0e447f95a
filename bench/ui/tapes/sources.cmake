# The tape views: what a turning face's poll and paint, the waveform view and a frame of the
# whole strip cost the host's frame.
zarn_sources (BENCH
    TapeFaceBench.cpp
    TapeStripBench.cpp
    WaveformBench.cpp)
