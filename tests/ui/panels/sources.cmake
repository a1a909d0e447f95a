zarn_sources (PLUGIN_TESTS
    LoopPanelInWindowTest.cpp
    LoopPanelTest.cpp)
