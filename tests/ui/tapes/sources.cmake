zarn_sources (PLUGIN_TESTS
    LoopStripEasingTest.cpp
    LoopStripEffectsTest.cpp
    LoopStripTest.cpp
    LoopTapePaintingTest.cpp
    LoopTapeTest.cpp
    ReelTintTest.cpp
    StripInWindowTest.cpp
    TapeFaceWindowTest.cpp
    TapeGridEditsTest.cpp
    TapeKeyTest.cpp
    TapePickerTest.cpp
    TapeStripWindowTest.cpp
    TurningFaceTest.cpp
    WaveformDisplayTest.cpp)
zarn_sources (GALLERY TapeFaceGallery.cpp TapePickerGallery.cpp TapeStripGallery.cpp WaveformGallery.cpp
              GALLERY_TESTS TapeFaceGalleryCheck.cpp TapePickerGalleryCheck.cpp TapeStripGalleryCheck.cpp
                            WaveformGalleryTest.cpp)
