# Per-user settings.
zarn_sources (PLUGIN
    GlobalSettings.cpp
    PersistedSettings.cpp
    SettingsFileLock.cpp)
