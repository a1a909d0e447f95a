zarn_sources (
    DSP_TESTS
        EngineTest.cpp
        OnsetDetectorTest.cpp
        OnsetWarpTest.cpp
        PhasePropagatorTest.cpp
        PvEngineTest.cpp
        RealFftTest.cpp
    TSAN_TESTS
        RealFftThreadTest.cpp)
