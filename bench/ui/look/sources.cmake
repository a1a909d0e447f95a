# The window's look: what a glass panel costs the host's frame.
zarn_sources (BENCH
    GlassPanelBench.cpp)
