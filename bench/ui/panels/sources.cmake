# The panels: what an open tape settings panel costs the host's frame.
zarn_sources (BENCH
    LoopPanelBench.cpp)
