zarn_sources (PLUGIN_TESTS
    MidiLearnTest.cpp
    MidiLearnWindowTest.cpp
    MidiMapOverlayTest.cpp
    MidiPanelTest.cpp)
