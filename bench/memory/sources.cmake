zarn_sources (DSP_BENCH
    LivePassBench.cpp
    MemoryBench.cpp
    ResampleBench.cpp)
