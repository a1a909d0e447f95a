# The one clock of the tapes: Link, transport and tempo, beat map and input history, the
# block clock step and the instance beacon.
list (APPEND ZARN_DSP_SOURCES
    src/platform/UdpMulticast.cpp
    src/engine/BeatMap.cpp
    src/engine/ClockStep.cpp
    src/engine/InputHistory.cpp
    src/engine/InstanceBeacon.cpp
    src/engine/LinkClock.cpp
    src/engine/LoopRetiming.cpp)

list (APPEND ZARN_PLUGIN_SOURCES
    src/engine/PlayHeadReader.cpp
    src/engine/Transport.cpp)

list (APPEND ZARN_DSP_TESTS
    tests/engine/BeatMapTest.cpp
    tests/engine/ClockStepTest.cpp
    tests/engine/InstanceBeaconTest.cpp
    tests/engine/LinkClockTest.cpp
    tests/engine/LoopRetimingTest.cpp)

list (APPEND ZARN_PLUGIN_TESTS
    tests/engine/PlayHeadReaderTest.cpp
    tests/engine/TransportTest.cpp)
