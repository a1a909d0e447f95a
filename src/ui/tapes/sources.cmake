# The tape views: faces with their keys and painting, the waveform of a tape's loop and input.
zarn_sources (PLUGIN
    LoopTape.cpp
    LoopTapePainting.cpp
    ReelTint.cpp
    TapeKey.cpp
    WaveformDisplay.cpp
    WaveformSource.cpp)
