# The overlay panels: the About panel, each tape's settings panel, the settings panel with its
# projects and groups pages.
zarn_sources (PLUGIN
    AboutPanel.cpp
    LoopPanel.cpp
    ProjectsPage.cpp
    ProjectsPageGroups.cpp
    ProjectsPageMidiList.cpp
    SettingsPanel.cpp
    ThresholdText.cpp)
