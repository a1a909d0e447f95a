zarn_sources (BENCH
    TempoStretchBench.cpp)
zarn_sources (DSP_BENCH ServiceTimeBench.cpp)
