zarn_sources (
    DSP_TESTS
        BeatMapTest.cpp
        ClockStepTest.cpp
        InstanceBeaconTest.cpp
        LinkClockTest.cpp
        LoopRetimingTest.cpp
    PLUGIN_TESTS
        PlayHeadReaderTest.cpp
        TransportTest.cpp)
