# The window: its poll and its paint against the host's frame.
zarn_sources (BENCH
    EditorBench.cpp)
# The window in real time: the message thread's share of a core while loops play.
zarn_sources (BENCH
    WindowCostBench.cpp)
# A long session with the window open: the process's memory minute by minute, and the loop
# audio's share of it.
zarn_sources (BENCH
    SessionMemoryBench.cpp)
