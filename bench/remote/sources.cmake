# The OSC codec, matcher, unframers and the transport under load.
zarn_sources (DSP_BENCH
    OscBench.cpp)
# The OSC server end to end, with the processor (zarn_bench).
zarn_sources (BENCH
    OscServerBench.cpp)
