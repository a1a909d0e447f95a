zarn_sources (DSP_BENCH
    MemoryBench.cpp
    ResampleBench.cpp)
