zarn_sources (PLUGIN_TESTS
    GlobalSettingsTest.cpp
    PersistedSettingsTest.cpp
    ScreenedXmlTest.cpp)
