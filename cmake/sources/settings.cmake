# Per-user settings store, and the tests of the trace ring and the platform layer.
list (APPEND ZARN_PLUGIN_SOURCES
    src/state/GlobalSettings.cpp
    src/state/PersistedSettings.cpp)

list (APPEND ZARN_DSP_TESTS tests/platform/PlatformTest.cpp)
list (APPEND ZARN_PLUGIN_TESTS
    tests/state/GlobalSettingsTest.cpp
    tests/state/PersistedSettingsTest.cpp)
list (APPEND ZARN_TSAN_TESTS tests/state/DiagnosticTraceTsanTest.cpp)
