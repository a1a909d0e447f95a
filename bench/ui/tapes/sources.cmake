# The tape views: what a turning face's poll and paint and the waveform view cost the host's frame.
zarn_sources (BENCH
    TapeFaceBench.cpp
    WaveformBench.cpp)
