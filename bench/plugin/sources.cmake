zarn_sources (BENCH
    ProcessorBench.cpp)
