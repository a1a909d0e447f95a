# Per-user settings, and the screened parsing of XML from outside the process.
zarn_sources (PLUGIN
    GlobalSettings.cpp
    PersistedSettings.cpp
    ScreenedXml.cpp
    SettingsFileLock.cpp)
