zarn_sources (PLUGIN_TESTS
    GlobalControlsTest.cpp
    KorvalParametersTest.cpp
    ParameterMirrorTest.cpp
    ParameterTypesTest.cpp
    PolledParameterTest.cpp)
