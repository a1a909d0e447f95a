# The overlay panels: each tape's settings panel, the settings panel with its projects and groups
# pages.
zarn_sources (PLUGIN
    LoopPanel.cpp
    ProjectsPage.cpp
    ProjectsPageGroups.cpp
    SettingsPanel.cpp
    ThresholdText.cpp)
