zarn_sources (PLUGIN_TESTS
    LoopTapeTest.cpp
    TapeKeyTest.cpp)
zarn_sources (GALLERY TapeFaceGallery.cpp)
