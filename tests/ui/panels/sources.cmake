zarn_sources (PLUGIN_TESTS
    SettingsPanelTest.cpp)
