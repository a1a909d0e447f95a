# The panels: what an open tape settings panel costs the host's frame, the settings panel's refresh
# on every tick of the window (its Connections steps with the OSC server serving) and a rebuild of
# a group's editor.
zarn_sources (BENCH
    LoopPanelBench.cpp
    SettingsPanelBench.cpp)
