# The small shared widgets every view and panel is built from.
zarn_sources (PLUGIN
    ClickAwayScrim.cpp
    ColourSwatches.cpp
    ConfirmPanel.cpp
    DisplayButton.cpp
    FineSlider.cpp
    IconButton.cpp
    MidiTargetMarks.cpp
    MouseOnly.cpp
    NameLabel.cpp
    PolledText.cpp
    ScrollingContent.cpp
    SegmentedSelector.cpp
    StatusBar.cpp)
