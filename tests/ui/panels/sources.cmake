# The overlay panels' tests: the settings panel, the projects page and the groups pages.
zarn_sources (PLUGIN_TESTS
    GroupsPagesTest.cpp
    ProjectsPageTest.cpp
    SettingsPanelTest.cpp
    SettingsPanelWindowTest.cpp)
zarn_sources (GALLERY SettingsPanelGallery.cpp)
zarn_sources (GALLERY_TESTS SettingsPanelGalleryCheck.cpp)
