# The state chunk, project document, settings tree and diagnostic report.
zarn_sources (PLUGIN
    SessionState.cpp
    UserSettings.cpp)
