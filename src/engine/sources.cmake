# The audio callback's tape engine.
zarn_sources (PLUGIN
    TapeEngine.cpp)
zarn_sources (DSP
    CommandSchedule.cpp)
zarn_sources (DSP
    OutputStage.cpp)
zarn_sources (DSP TapeRecorder.cpp)
zarn_sources (DSP TapeSteps.cpp)
zarn_sources (DSP TapeReading.cpp)
zarn_sources (DSP OffsetServo.cpp)
zarn_sources (DSP TapeRender.cpp)
zarn_sources (DSP TapeTimingSeam.cpp)
