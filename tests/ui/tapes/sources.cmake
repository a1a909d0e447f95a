zarn_sources (PLUGIN_TESTS
    LoopTapePaintingTest.cpp
    LoopTapeTest.cpp
    ReelTintTest.cpp
    TapeFaceWindowTest.cpp
    TapeKeyTest.cpp
    WaveformDisplayTest.cpp)
zarn_sources (GALLERY TapeFaceGallery.cpp WaveformGallery.cpp
              GALLERY_TESTS TapeFaceGalleryCheck.cpp WaveformGalleryTest.cpp)
