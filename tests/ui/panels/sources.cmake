zarn_sources (PLUGIN_TESTS
    LoopPanelInWindowTest.cpp
    LoopPanelTest.cpp
    LoopPanelWindowTest.cpp)
zarn_sources (GALLERY LoopPanelGallery.cpp
              GALLERY_TESTS LoopPanelGalleryCheck.cpp)
