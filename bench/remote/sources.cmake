# The OSC codec, matcher, unframers and the transport under load.
zarn_sources (DSP_BENCH
    OscBench.cpp)
