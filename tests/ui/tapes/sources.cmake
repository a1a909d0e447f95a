zarn_sources (PLUGIN_TESTS
    LoopTapePaintingTest.cpp
    LoopTapeTest.cpp
    ReelTintTest.cpp
    TapeFaceWindowTest.cpp
    TapeKeyTest.cpp
    TapePickerTest.cpp
    WaveformDisplayTest.cpp)
zarn_sources (GALLERY TapeFaceGallery.cpp TapePickerGallery.cpp WaveformGallery.cpp
              GALLERY_TESTS TapeFaceGalleryCheck.cpp TapePickerGalleryCheck.cpp WaveformGalleryTest.cpp)
