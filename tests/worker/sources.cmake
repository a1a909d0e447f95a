zarn_sources (PLUGIN_TESTS
    TimeStretchWorkerTest.cpp)
