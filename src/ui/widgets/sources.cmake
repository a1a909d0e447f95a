# The small shared widgets every view and panel is built from.
zarn_sources (PLUGIN
    ClickAwayScrim.cpp
    ConfirmPanel.cpp
    DisplayButton.cpp
    FineSlider.cpp
    IconButton.cpp
    MidiTargetMarks.cpp
    NameLabel.cpp
    SegmentedSelector.cpp
    StatusBar.cpp)
