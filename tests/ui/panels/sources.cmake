zarn_sources (PLUGIN_TESTS
    LoopPanelTest.cpp)
