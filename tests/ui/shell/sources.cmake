zarn_sources (PLUGIN_TESTS
    EditorBackgroundTest.cpp
    EditorLayoutTest.cpp
    KorvalAudioProcessorEditorTest.cpp)
