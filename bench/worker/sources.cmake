zarn_sources (BENCH
    TempoStretchBench.cpp)
