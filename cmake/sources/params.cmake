# Host parameters: layout, parameter types, the mirror into the engine and the polled attachments.
list (APPEND ZARN_PLUGIN_SOURCES
    src/params/KorvalParameters.cpp
    src/params/ParameterMirror.cpp
    src/params/PolledParameter.cpp)

list (APPEND ZARN_PLUGIN_TESTS
    tests/params/KorvalParametersTest.cpp
    tests/params/ParameterTypesTest.cpp
    tests/params/GlobalControlsTest.cpp
    tests/params/ParameterMirrorTest.cpp
    tests/params/PolledParameterTest.cpp)
