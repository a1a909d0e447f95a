# The tape views: faces with their keys and painting.
zarn_sources (PLUGIN
    LoopTape.cpp
    LoopTapePainting.cpp
    ReelTint.cpp
    TapeKey.cpp)
