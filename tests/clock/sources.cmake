zarn_sources (
    DSP_TESTS
        BeatMapTest.cpp
        CaptureLengthsTest.cpp
        ClockStepTest.cpp
        ClockStepLinkTest.cpp
        InstanceBeaconTest.cpp
        LinkClockTest.cpp
        LoopRetimingTest.cpp
    PLUGIN_TESTS
        PlayHeadReaderTest.cpp
        TransportTest.cpp)
