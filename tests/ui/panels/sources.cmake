zarn_sources (PLUGIN_TESTS
    LoopPanelInWindowTest.cpp
    LoopPanelTest.cpp)
zarn_sources (GALLERY LoopPanelGallery.cpp
              GALLERY_TESTS LoopPanelGalleryCheck.cpp)
