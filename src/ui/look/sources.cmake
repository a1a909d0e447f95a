# The look: palette, look and feel, embedded fonts and artwork, glass panel with its images,
# panel animation and drawing helpers.
zarn_sources (PLUGIN
    EmbeddedAssets.cpp
    ComposedGlass.cpp
    GlassImages.cpp
    GlassPixels.cpp
    GlassPanel.cpp
    Palette.cpp
    PanelAnimation.cpp
    PanelDrawing.cpp
    PixelPlacement.cpp
    SectionHeadings.cpp
    ZarnLookAndFeel.cpp)
