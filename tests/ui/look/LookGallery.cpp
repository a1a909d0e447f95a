// The look in the gallery: drawing helpers, grain, glass, and the framework's save dialog in it.

#include "ui/Gallery.h"
#include "ui/look/GlassPanel.h"
#include "ui/look/PanelDrawing.h"
#include "ui/widgets/ConfirmPanel.h"

#include <thread>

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

/** The framework's file chooser as the About panel's report save opens it where the desktop has no
    dialog of its own: saving into a folder of earlier reports, the proposed name among them. */
void saveDialog (Gallery& gallery)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zarn-gallery-save-dialog");
    static_cast<void> (folder.deleteRecursively());
    static_cast<void> (folder.getChildFile ("Older reports").createDirectory());
    const juce::Time saved (2026, 2, 14, 9, 15); // a fixed time, as the list shows it
    for (const auto* name : { "zarn-diagnostics-2026-03-02-1740.zip", "zarn-diagnostics-2026-03-14-0915.zip" })
    {
        const auto file = folder.getChildFile (name);
        static_cast<void> (file.replaceWithText ("report"));
        static_cast<void> (file.setLastModificationTime (saved));
    }

    // As the framework's own chooser builds it for a save of .zip files.
    juce::WildcardFileFilter zips ("*.zip", {}, {});
    juce::FileBrowserComponent browser (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                            | juce::FileBrowserComponent::warnAboutOverwriting,
                                        folder.getChildFile ("zarn-diagnostics-2026-03-14-0915.zip"), &zips, nullptr);
    juce::Component parent; // off the desktop
    juce::FileChooserDialogBox dialog ("Save diagnostic report", {}, browser, true,
                                       browser.findColour (juce::AlertWindow::backgroundColourId), &parent);
    dialog.setSize (600, 500);

    // The browser lists the folder on a thread of its own.
    auto* list = dynamic_cast<juce::ListBox*> (browser.getDisplayComponent());
    for (int i = 0; i < 500 && list != nullptr && list->getListBoxModel()->getNumRows() < 2; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    if (list != nullptr)
    {
        list->updateContent();
        list->selectRow (list->getListBoxModel()->getNumRows() - 1); // the proposed name's report
    }
    gallery.shoot ("save-dialog", dialog);
    static_cast<void> (folder.deleteRecursively());
}

const GalleryScene drawingsScene { "drawings", drawings };
const GalleryScene glassScene { "glass", glass };
const GalleryScene saveDialogScene { "saveDialog", saveDialog };
} // namespace
