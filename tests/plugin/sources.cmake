# The VST3 host check (Vst3HostTest.cpp) is a program of its own: see CMakeLists.txt here.
zarn_sources (PLUGIN_TESTS
    KorvalAudioProcessorTest.cpp
    ProcessorGroupsTest.cpp
    ProcessorTimerTest.cpp
    ProcessorRecordTest.cpp
    ProcessorLoopTest.cpp
    ProcessorPlayTest.cpp
    ProcessorStartTest.cpp
    ProcessorTempoStretchTest.cpp)
zarn_sources (PLUGIN_TESTS ProcessorSampleRateTest.cpp)
