# The tape views: faces with their keys and painting, the grid edits and the strip.
zarn_sources (PLUGIN
    LoopTape.cpp
    LoopStrip.cpp
    LoopTapePainting.cpp
    ReelTint.cpp
    TapeGridEdits.cpp
    TapeKey.cpp)
