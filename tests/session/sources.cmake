zarn_sources (PLUGIN_TESTS
    UserSettingsTest.cpp)
