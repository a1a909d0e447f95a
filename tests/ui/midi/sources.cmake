zarn_sources (PLUGIN_TESTS
                  MidiMapOverlayTest.cpp)
