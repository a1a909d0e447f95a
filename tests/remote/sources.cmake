# The OSC codec, address table, framing and TCP transport, and the MIDI action table and map.
# The transport tests talk over 127.0.0.1 only; they run again under ThreadSanitizer.
zarn_sources (
    DSP_TESTS
        MidiActionsTest.cpp
        OscAddressesTest.cpp
        OscCodecTest.cpp
        OscDispatchTest.cpp
        OscEchoBookTest.cpp
        OscFuzzTest.cpp
        OscTransportTest.cpp
        OscUnframerTest.cpp
    PLUGIN_TESTS
        MidiMapTest.cpp
        OscServerTest.cpp
    TSAN_TESTS
        OscTransportTest.cpp)
