# The audio callback's tape engine.
zarn_sources (PLUGIN
    TapeEngine.cpp)
zarn_sources (DSP
    CommandSchedule.cpp
    TapeRecorder.cpp)
