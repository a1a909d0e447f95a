# Time stretch, pure DSP without JUCE: the phase-vocoder engine with its modes, bands, onset analysis
# and FFT; the offline and live stretchers built on it; the sinc kernel for sample-rate changes.
zarn_sources (DSP
    Engine.cpp
    LiveStretcher.cpp
    OnsetDetector.cpp
    OnsetWarp.cpp
    PhasePropagator.cpp
    PvEngine.cpp
    RealFft.cpp
    SampleInterpolation.cpp
    SincKernel.cpp
    Stretcher.cpp)

# The engine neither reads errno nor unmasks floating-point traps: without them square roots
# compile to plain instructions and branch-free selects can vectorise. Results do not change.
set_source_files_properties (
    "${CMAKE_CURRENT_LIST_DIR}/OnsetDetector.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/PhasePropagator.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/PvEngine.cpp"
    PROPERTIES COMPILE_OPTIONS "-fno-math-errno;-fno-trapping-math")
