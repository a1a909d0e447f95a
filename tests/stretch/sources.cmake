zarn_sources (
    DSP_TESTS
        EngineTest.cpp
        LiveStretcherTest.cpp
        OnsetDetectorTest.cpp
        OnsetWarpTest.cpp
        PhasePropagatorTest.cpp
        PvEngineTest.cpp
        RealFftTest.cpp
        SampleInterpolationTest.cpp
        SincKernelTest.cpp
        StretcherTest.cpp
    TSAN_TESTS
        RealFftThreadTest.cpp)
