zarn_sources (PLUGIN_TESTS
    ColourSwatchesTest.cpp
    ConfirmPanelTest.cpp
    FineSliderTest.cpp
    IconButtonTest.cpp
    MidiTargetMarksTest.cpp
    NameLabelTest.cpp
    PolledTextTest.cpp
    ScrollingContentTest.cpp
    SegmentedSelectorTest.cpp)
zarn_sources (GALLERY
    PanelWidgetsGallery.cpp
    WidgetsGallery.cpp)
zarn_sources (GALLERY_TESTS
    PanelWidgetsGalleryCheck.cpp
    WidgetsGalleryCheck.cpp)
