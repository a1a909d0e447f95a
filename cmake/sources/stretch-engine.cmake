# Phase-vocoder time-stretch engine: modes, bands, onset analysis, FFT.
list (APPEND ZARN_DSP_SOURCES
    src/stretch/Engine.cpp
    src/stretch/OnsetDetector.cpp
    src/stretch/OnsetWarp.cpp
    src/stretch/PhasePropagator.cpp
    src/stretch/PvEngine.cpp
    src/stretch/RealFft.cpp)

list (APPEND ZARN_DSP_TESTS
    tests/stretch/EngineTest.cpp
    tests/stretch/OnsetDetectorTest.cpp
    tests/stretch/OnsetWarpTest.cpp
    tests/stretch/PhasePropagatorTest.cpp
    tests/stretch/PvEngineTest.cpp
    tests/stretch/RealFftTest.cpp)

list (APPEND ZARN_TSAN_TESTS tests/stretch/RealFftThreadTest.cpp)

list (APPEND ZARN_DSP_BENCH_SOURCES bench/stretch/PvEngineBench.cpp)
list (APPEND ZARN_DSP_BENCH_PKGCONFIG rubberband)

# The engine neither reads errno nor unmasks floating-point traps: without them square roots
# compile to plain instructions and branch-free selects can vectorise. Results do not change.
set_source_files_properties (
    src/stretch/OnsetDetector.cpp
    src/stretch/PhasePropagator.cpp
    src/stretch/PvEngine.cpp
    PROPERTIES COMPILE_OPTIONS "-fno-math-errno;-fno-trapping-math")
