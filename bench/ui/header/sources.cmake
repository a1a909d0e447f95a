# The header's views: what their tick and the tempo readout's paint cost the window's frame.
zarn_sources (BENCH
    HeaderBench.cpp)
