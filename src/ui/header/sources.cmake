# The header's views: the tempo readout and the phase offset control.
zarn_sources (PLUGIN
    PhaseOffsetControl.cpp
    TempoCycleDisplay.cpp)
