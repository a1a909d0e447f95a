# OSC and MIDI control. The OSC codec, address table and TCP transport, and the MIDI action
# table, need no JUCE.
zarn_sources (PLUGIN
    MidiMap.cpp
    OscFeedback.cpp
    OscServer.cpp)
zarn_sources (DSP
    MidiActions.cpp
    OscAddresses.cpp
    OscCodec.cpp
    OscDispatch.cpp
    OscEchoBook.cpp
    OscTransport.cpp
    OscUnframer.cpp)
