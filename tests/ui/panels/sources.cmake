# The overlay panels' tests: the About panel, the tape settings panel, the settings panel, the
# projects page and the groups pages.
zarn_sources (PLUGIN_TESTS
    AboutPanelTest.cpp
    GroupsPagesTest.cpp
    LoopPanelInWindowTest.cpp
    LoopPanelTest.cpp
    LoopPanelWindowTest.cpp
    ProjectsPageMidiListTest.cpp
    ProjectsPageTest.cpp
    SettingsConnectionsTest.cpp
    SettingsPanelTest.cpp
    SettingsPanelWindowTest.cpp)
zarn_sources (GALLERY LoopPanelGallery.cpp SettingsPanelGallery.cpp
              GALLERY_TESTS LoopPanelGalleryCheck.cpp SettingsPanelGalleryCheck.cpp)
