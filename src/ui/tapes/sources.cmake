# The tape views: faces with their keys and painting, and the tape picker.
zarn_sources (PLUGIN
    LoopTape.cpp
    LoopTapePainting.cpp
    ReelTint.cpp
    TapeKey.cpp
    TapePicker.cpp)
