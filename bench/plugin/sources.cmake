zarn_sources (BENCH
    ProcessorBench.cpp)
zarn_sources (BENCH
    InstanceCostBench.cpp)
