# OSC and MIDI control.
zarn_sources (PLUGIN
    MidiMap.cpp
    OscServer.cpp)
