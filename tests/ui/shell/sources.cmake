zarn_sources (PLUGIN_TESTS
    EditorBackgroundTest.cpp
    EditorDialogsTest.cpp
    EditorLayoutTest.cpp
    HeaderActionsTest.cpp
    KorvalAudioProcessorEditorTest.cpp)
