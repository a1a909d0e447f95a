zarn_sources (
    DSP_TESTS
        EngineTest.cpp
        OnsetDetectorTest.cpp
        OnsetWarpTest.cpp
        PhasePropagatorTest.cpp
        PvEngineTest.cpp
        RealFftTest.cpp
        SampleInterpolationTest.cpp
    TSAN_TESTS
        RealFftThreadTest.cpp)
