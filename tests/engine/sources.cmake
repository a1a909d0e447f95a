# The audio callback's tape engine.
zarn_sources (DSP_TESTS
    CommandScheduleTest.cpp
    TapeRecorderTest.cpp)
