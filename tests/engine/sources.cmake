# The audio callback's tape engine.
zarn_sources (DSP_TESTS
    CommandScheduleTest.cpp)
zarn_sources (DSP_TESTS
    OutputStageTest.cpp)
zarn_sources (DSP_TESTS TapeRecorderTest.cpp)
zarn_sources (DSP_TESTS TapeReadingTest.cpp)
zarn_sources (DSP_TESTS OffsetServoTest.cpp)
zarn_sources (DSP_TESTS TapeRenderTest.cpp)
