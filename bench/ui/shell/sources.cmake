# The window: its poll and its paint against the host's frame.
zarn_sources (BENCH
    EditorBench.cpp)
