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
    TapeStripWindowTest.cpp
    WaveformDisplayTest.cpp)
zarn_sources (GALLERY TapeFaceGallery.cpp TapeStripGallery.cpp WaveformGallery.cpp
              GALLERY_TESTS TapeFaceGalleryCheck.cpp TapeStripGalleryCheck.cpp WaveformGalleryTest.cpp)
