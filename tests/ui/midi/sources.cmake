zarn_sources (PLUGIN_TESTS
    MidiLearnTest.cpp
    MidiMapOverlayTest.cpp
    MidiPanelTest.cpp)
