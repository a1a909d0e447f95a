zarn_sources (PLUGIN_TESTS
    JobPoolTest.cpp
    ParallelRunnerTest.cpp
    TimeStretchWorkerTest.cpp)
zarn_sources (DSP_TESTS
    RestretchStrategyTest.cpp
    TimeStretchStrategyTest.cpp
    TapeServiceTest.cpp
    TapeSyncTest.cpp)
zarn_sources (DSP_TESTS LostEventsTest.cpp TSAN_TESTS LostEventsTest.cpp)
zarn_sources (PLUGIN_TESTS TimeStretchWorkerThreadTest.cpp)
