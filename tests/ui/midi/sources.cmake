zarn_sources (PLUGIN_TESTS
    MidiLearnTest.cpp
    MidiLearnWindowTest.cpp
    MidiMapOverlayTest.cpp
    MidiPanelTest.cpp)
zarn_sources (GALLERY MidiGallery.cpp)
zarn_sources (GALLERY_TESTS MidiGalleryCheck.cpp)
