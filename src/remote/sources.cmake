# OSC and MIDI control. The OSC codec, address table and TCP transport need no JUCE.
zarn_sources (PLUGIN
    MidiMap.cpp
    OscServer.cpp)
zarn_sources (DSP
    OscAddresses.cpp
    OscCodec.cpp
    OscTransport.cpp
    OscUnframer.cpp)
