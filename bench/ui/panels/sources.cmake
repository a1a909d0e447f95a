# The settings panel: its refresh on every tick of the window and a rebuild of a group's editor.
zarn_sources (BENCH
    SettingsPanelBench.cpp)
