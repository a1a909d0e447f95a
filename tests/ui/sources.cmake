# Support for the window's tests: the X error tolerance of the real-window tests, and the check of
# the picture of a component repainted in parts. The room folders below list their own tests;
# the gallery program and its check are built by tests/ui/CMakeLists.txt.
zarn_sources (PLUGIN_TESTS
    UiTestSupportTest.cpp
    XErrorTolerance.cpp)
