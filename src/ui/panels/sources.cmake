# The panels: each tape's settings panel.
zarn_sources (PLUGIN
    LoopPanel.cpp)
