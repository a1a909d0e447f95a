zarn_sources (PLUGIN_TESTS
    TapeRequestsTest.cpp)
