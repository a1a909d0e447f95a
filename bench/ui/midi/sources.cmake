# MIDI learn: what the overlay's and the learn panel's polls cost the window's frame.
zarn_sources (BENCH
    MidiLearnBench.cpp)
