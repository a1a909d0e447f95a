zarn_sources (PLUGIN_TESTS
    TimeStretchWorkerTest.cpp)
zarn_sources (DSP_TESTS
    RestretchStrategyTest.cpp)
