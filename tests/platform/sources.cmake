zarn_sources (DSP_TESTS
    PlatformTest.cpp)
