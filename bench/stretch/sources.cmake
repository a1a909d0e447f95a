zarn_sources (DSP_BENCH
    PvEngineBench.cpp
    StretcherBench.cpp)

# The stretch benchmark compares against Rubber Band.
list (APPEND ZARN_DSP_BENCH_PKGCONFIG rubberband)
