# The state chunk, project document, settings tree and diagnostic report.
zarn_sources (PLUGIN
    DiagnosticReport.cpp
    ProjectFile.cpp
    SessionState.cpp
    StateArchive.cpp
    UserSettings.cpp)
