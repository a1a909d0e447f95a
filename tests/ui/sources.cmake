# The window's look and its shared widgets, drawn headless into images (and on the virtual display
# of the test script where a test needs a real window). The gallery program and its check are
# built by tests/ui/CMakeLists.txt.
zarn_sources (PLUGIN_TESTS
    ConfirmPanelTest.cpp
    FineSliderTest.cpp
    GlassImagesTest.cpp
    GlassPanelTest.cpp
    IconButtonTest.cpp
    NameLabelTest.cpp
    PanelAnimationTest.cpp
    SegmentedSelectorTest.cpp
    XErrorTolerance.cpp
    ZarnLookAndFeelTest.cpp)
