# The OSC reference: its texts as tables, and the panel in the window on a real processor, its
# aliases and send-back settings also over TCP on 127.0.0.1.
zarn_sources (PLUGIN_TESTS
    OscDirectoryPanelTest.cpp
    OscReferenceTextsTest.cpp)
zarn_sources (GALLERY OscGallery.cpp)
zarn_sources (GALLERY_TESTS OscGalleryCheck.cpp)
