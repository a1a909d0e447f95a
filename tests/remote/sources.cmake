# The OSC codec, address table, framing and TCP transport. The transport tests talk over
# 127.0.0.1 only; they run again under ThreadSanitizer.
zarn_sources (
    DSP_TESTS
        OscAddressesTest.cpp
        OscCodecTest.cpp
        OscFuzzTest.cpp
        OscTransportTest.cpp
        OscUnframerTest.cpp
    TSAN_TESTS
        OscTransportTest.cpp)
