zarn_sources (PLUGIN_TESTS
    LoopTapePaintingTest.cpp
    LoopTapeTest.cpp
    ReelTintTest.cpp
    TapeFaceWindowTest.cpp
    TapeKeyTest.cpp
    TapePickerTest.cpp)
zarn_sources (GALLERY TapeFaceGallery.cpp
              GALLERY_TESTS TapeFaceGalleryCheck.cpp)
zarn_sources (GALLERY TapePickerGallery.cpp
              GALLERY_TESTS TapePickerGalleryCheck.cpp)
