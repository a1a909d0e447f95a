// The OSC reference in the gallery, open over the window at 1200 × 760: the alias page empty,
// with rows and with a refusal; the detail of a tape command with Quantize, "/SetTempo", a group
// message and "/Refresh".

#include "plugin/KorvalAudioProcessor.h"
#include "remote/OscServer.h"
#include "ui/Gallery.h"
#include "ui/osc/OscDirectoryPanel.h"
#include "ui/shell/HeaderActions.h"
#include "ui/shell/KorvalAudioProcessorEditor.h"

#include <cstring>
#include <functional>

namespace
{
// Index of the address-table entry whose pattern equals the given one by strcmp, found by a linear
// scan; a pattern not in the table yields 0, the first entry, and no error.
int entryOf (const char* pattern)
{
    const auto& table = zarn::oscAddressTable();
    for (int i = 0; i < (int) table.size(); ++i)
        if (std::strcmp (table[(std::size_t) i].pattern, pattern) == 0)
            return i;
    return 0;
}

/** The window with the reference open and settled, arranged by the scene, then shot. */
void shootReference (Gallery& gallery, const juce::String& state, const std::function<void (KorvalAudioProcessor&)>& before,
                     const std::function<void (OscDirectoryPanel&)>& arrange)
{
    {
        // Processor and editor live in this inner block, so both are destroyed, editor first,
        // before the default look and feel and the typeface cache are reset below.
        KorvalAudioProcessor processor;
        // The scene's setup runs on the processor before the editor is built, so the editor starts
        // from the arranged model and server config.
        before (processor);
        KorvalAudioProcessorEditor editor (processor);
        editor.closeDialog();
        editor.setSize (1200, 760);
        editor.openOscDirectory();
        editor.oscDirectoryAnimation.stop();
        // The reference cast throws std::bad_cast if the directory component is of some other
        // type.
        auto& panel = dynamic_cast<OscDirectoryPanel&> (*editor.oscDirectory);
        arrange (panel);
        panel.refresh();
        panel.updateBackdrop();
        gallery.shoot ("osc-reference-" + state, editor);
    }
    // Each shot ends with the gallery's own look and feel as default and no cached typefaces, so
    // the next scene starts from the same state.
    juce::LookAndFeel::setDefaultLookAndFeel (&gallery.look);
    juce::Typeface::clearTypefaceCache();
}

void withTwoTapesAndGroups (KorvalAudioProcessor& processor)
{
    addLowestFreeTape (processor.getModel(), processor.getTapes());
    auto config = processor.getOscServer().getConfig();
    // Tape 1 holds the alias Bass; the refused scene offers the same alias to another row to bring
    // up the refusal.
    config.aliases[1] = "Bass";
    config.feedback["/Clear/<n>"] = { false, 0b10, 0b1 };
    config.feedback["/SetTempo"] = { true, 0, 0 };
    processor.getOscServer().applyConfig (config);
    auto& groups = processor.getModel().groups;
    groups.add();
    groups.rename (0, "Drums");
    groups.add();
    groups.rename (1, "Keys");
}

void reference (Gallery& gallery)
{
    shootReference (
        gallery, "aliases-empty", [] (KorvalAudioProcessor& processor)
        {
            // Every grid cell is set to -1 and the change count raised, for the empty alias page.
            processor.getModel().grid.cells.fill (-1);
            ++processor.getModel().grid.changeCount; },
        [] (OscDirectoryPanel& panel)
        { panel.showMessage (-1); });
    shootReference (gallery, "aliases", withTwoTapesAndGroups, [] (OscDirectoryPanel& panel)
                    { panel.showMessage (-1); });
    shootReference (gallery, "aliases-refused", withTwoTapesAndGroups, [] (OscDirectoryPanel& panel)
                    {
                        panel.showMessage (-1);
                        panel.refresh();
                        // The refresh above builds the rows first; the first row is then offered
                        // Bass, which tape 1 already has, so committing shows the refusal notice.
                        auto& row = *panel.tapeAliases->rows[0];
                        // Set without notification, so only commitAlias acts on the text.
                        row.aliasEditor.setText ("Bass", false);
                        panel.tapeAliases->commitAlias (row); });
    shootReference (gallery, "tape-command", withTwoTapesAndGroups, [] (OscDirectoryPanel& panel)
                    {
                        panel.showMessage (entryOf ("/Clear/<n>"));
                        panel.tapeChoice.setSelectedId (4, juce::sendNotificationSync);
                        panel.quantizeSlider.setValue (4.0, juce::sendNotificationSync); });
    shootReference (gallery, "set-tempo", withTwoTapesAndGroups, [] (OscDirectoryPanel& panel)
                    {
                        panel.showMessage (entryOf ("/SetTempo"));
                        panel.glideEditor.setText ("2", false);
                        // The glide text was set without notification, so the example is rebuilt
                        // by hand.
                        panel.buildExample(); });
    shootReference (gallery, "group-message", withTwoTapesAndGroups, [] (OscDirectoryPanel& panel)
                    {
                        panel.showMessage (entryOf ("/Group/<g>/SetParameter/Mute"));
                        panel.tapeChoice.setSelectedId (2, juce::sendNotificationSync); });
    shootReference (gallery, "refresh", withTwoTapesAndGroups, [] (OscDirectoryPanel& panel)
                    { panel.showMessage (entryOf ("/Refresh")); });
}

const GalleryScene referenceScene { "osc-reference", reference };
} // namespace
