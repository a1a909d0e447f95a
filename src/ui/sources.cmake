# The window.
zarn_sources (PLUGIN
    KorvalAudioProcessorEditor.cpp)
# The look: palette, look and feel, embedded assets, glass, animation and the shared widgets.
zarn_sources (PLUGIN
    ConfirmPanel.cpp
    DisplayButton.cpp
    EmbeddedAssets.cpp
    FineSlider.cpp
    GlassImages.cpp
    GlassPanel.cpp
    IconButton.cpp
    NameLabel.cpp
    Palette.cpp
    PanelAnimation.cpp
    PanelDrawing.cpp
    SegmentedSelector.cpp
    StatusBar.cpp
    ZarnLookAndFeel.cpp)
