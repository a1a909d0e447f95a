zarn_sources (PLUGIN_TESTS
    GlassImagesTest.cpp
    GlassPanelTest.cpp
    PanelAnimationTest.cpp
    PixelPlacementTest.cpp
    SectionHeadingsTest.cpp
    ZarnLookAndFeelTest.cpp)
zarn_sources (GALLERY LookGallery.cpp)
zarn_sources (GALLERY_TESTS LookGalleryCheck.cpp)
