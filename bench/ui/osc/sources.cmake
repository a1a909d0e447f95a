# The OSC reference: what its periodic refresh costs the window's frame.
zarn_sources (BENCH
    OscReferenceBench.cpp)
