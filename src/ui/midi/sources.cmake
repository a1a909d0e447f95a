# MIDI learn in the window: the overlay that marks and picks the mappable controls, and the
# learn panel that shows and edits the picked control's binding.
zarn_sources (PLUGIN
    MidiMapOverlay.cpp
    MidiPanel.cpp)
