// The look in the gallery: drawing helpers, grain and glass.

#include "ui/Gallery.h"
#include "ui/look/GlassPanel.h"
#include "ui/look/PanelDrawing.h"
#include "ui/widgets/ConfirmPanel.h"

namespace
{
void drawings (Gallery& gallery)
{
    gallery.draw ("section-heading", 300, 24, [] (juce::Graphics& g)
                  { drawSectionHeading (g, "GROUPS", { 0, 0, 300, 24 }); });
    gallery.draw ("logo-tile", 140, 40, [] (juce::Graphics& g)
                  { drawLogoTile (g, { 0, 2, 126, 36 }, {}); });
    gallery.draw ("logo-tile-caption", 260, 40, [] (juce::Graphics& g)
                  { drawLogoTile (g, { 0, 0, 260, 40 }, "live looper"); });
    gallery.draw ("grain", 512, 512, [] (juce::Graphics& g)
                  {
                      g.fillAll (Palette::mist);
                      g.drawImageAt (makeGrainTexture(), 0, 0); });
}

/** Puts a panel into its parent and shows it there, which captures what lies behind it. */
void open (juce::Component& parent, GlassPanel& panel, juce::Rectangle<int> bounds)
{
    parent.addChildComponent (panel);
    panel.setBounds (bounds);
    panel.setVisible (true);
}

void glass (Gallery& gallery)
{
    // A panel on its own (nothing behind it): its shadow and veil.
    juce::Component empty;
    empty.setSize (440, 236);
    GlassPanel alone;
    open (empty, alone, empty.getLocalBounds());
    gallery.shoot ("glass-panel-alone", alone);

    // Over the window: the refracted, blurred copy of what lies behind.
    WindowBackdrop window;
    window.setSize (620, 420);
    GlassPanel panel;
    open (window, panel, { 90, 60, 440, 300 });
    gallery.shoot ("glass-panel-over-window", window);

    // A tall panel whose inner height is no multiple of four (the MIDI learn panel's size): the
    // quarter-size layer of the tiles is stretched by a little more than four.
    WindowBackdrop tallWindow;
    tallWindow.setSize (520, 620);
    GlassPanel tall;
    open (tallWindow, tall, { 70, 80, 380, 454 });
    gallery.shoot ("glass-panel-tall", tallWindow);

    ConfirmPanel dialog ("Remove Tape 2", "Remove Tape 2 from the template? Its loop and every layer go with it.", "Remove", "Cancel");
    setStyle (dialog.acceptButton, ButtonStyle::primaryDanger);
    dialog.alternativeButton.setButtonText ("Keep loop");
    dialog.alternativeButton.setVisible (true);
    window.addChildComponent (dialog);
    dialog.setBounds (90, 92, 440, 236);
    dialog.setVisible (true);
    panel.setVisible (false);
    gallery.shoot ("confirm-panel", window);

    dialog.setVisible (false);
    ConfirmPanel tourEnd ("That's the tour", "You're ready to start looping!", "Finish", "Back");
    tourEnd.highlightPhrase = "start";
    window.addChildComponent (tourEnd);
    tourEnd.setBounds (90, 92, 440, 236);
    tourEnd.setVisible (true);
    gallery.shoot ("confirm-panel-struck", window);
}

const GalleryScene drawingsScene { "drawings", drawings };
const GalleryScene glassScene { "glass", glass };
} // namespace
