# The overlay panels' tests: the settings panel, the projects page and the groups pages.
zarn_sources (PLUGIN_TESTS
    GroupsPagesTest.cpp
    ProjectsPageTest.cpp
    SettingsPanelTest.cpp
    SettingsPanelWindowTest.cpp)
