zarn_sources (PLUGIN_TESTS
    WaveformDisplayTest.cpp)
