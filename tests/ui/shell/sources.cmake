zarn_sources (PLUGIN_TESTS
    EditorAboutTest.cpp
    EditorBackgroundTest.cpp
    EditorDialogsTest.cpp
    EditorFocusTest.cpp
    EditorKeysWindowTest.cpp
    EditorLayoutTest.cpp
    EditorOverlaysTest.cpp
    EditorTimerTest.cpp
    HeaderActionsTest.cpp
    KorvalAudioProcessorEditorTest.cpp
    StandaloneWindowTest.cpp
    TourTest.cpp
    WindowFramesTest.cpp)
zarn_sources (GALLERY ShellGallery.cpp)
zarn_sources (GALLERY_TESTS ShellGalleryTest.cpp)
