zarn_sources (DSP_TESTS
    MemoryStatusTest.cpp
    PlatformTest.cpp)
