# The tape views: faces with their keys and painting, the grid edits and the strip, the waveform
# of a tape's loop and input, and the tape picker.
zarn_sources (PLUGIN
    LoopStrip.cpp
    LoopTape.cpp
    LoopTapePainting.cpp
    ReelFrames.cpp
    ReelTint.cpp
    TapeGridEdits.cpp
    TapeKey.cpp
    TapePicker.cpp
    WaveformDisplay.cpp
    WaveformSource.cpp)
