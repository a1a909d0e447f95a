# The tape faces: what a turning face's poll and paint cost the host's frame.
zarn_sources (BENCH
    TapeFaceBench.cpp)
