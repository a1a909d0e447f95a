zarn_sources (PLUGIN_TESTS
    ActionRouterTest.cpp
    TapeGroupsTest.cpp
    TapeRequestsTest.cpp)
