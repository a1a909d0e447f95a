# The overlay panels: the settings panel with its projects and groups pages.
zarn_sources (PLUGIN
    ProjectsPage.cpp
    ProjectsPageGroups.cpp
    SettingsPanel.cpp
    ThresholdText.cpp)
