zarn_sources (PLUGIN_TESTS
    DiagnosticReportTest.cpp
    OutsideChunkTest.cpp
    ProjectFileTest.cpp
    SessionStateTest.cpp
    StateArchiveTest.cpp
    StateChunkFuzzTest.cpp
    UserSettingsTest.cpp)
