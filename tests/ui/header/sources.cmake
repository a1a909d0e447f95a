zarn_sources (PLUGIN_TESTS
    PhaseOffsetControlTest.cpp
    TempoCycleDisplayTest.cpp
    TempoDisplayWindowTest.cpp)
zarn_sources (GALLERY HeaderGallery.cpp)
zarn_sources (GALLERY_TESTS HeaderGalleryCheck.cpp)
