zarn_sources (PLUGIN_TESTS
    ConfirmPanelTest.cpp
    FineSliderTest.cpp
    IconButtonTest.cpp
    MidiTargetMarksTest.cpp
    NameLabelTest.cpp
    SegmentedSelectorTest.cpp)
zarn_sources (GALLERY WidgetsGallery.cpp)
