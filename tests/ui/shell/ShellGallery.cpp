// The window in the gallery: at its default and its smallest size, plain, with the Reset dialog,
// with the Ableton Link tempo prompt, with a warning in its status line, with the About panel
// (diagnostics on, off, and after a save to a long path), at three steps of the tour and with the
// tour's closing dialog.

#include "core/DiagnosticTrace.h"
#include "plugin/KorvalAudioProcessor.h"
#include "ui/Gallery.h"
#include "ui/shell/KorvalAudioProcessorEditor.h"

#include <functional>

namespace
{
/** The window of a processor at a size, after its first tick, with a scene's dialog open. The
    window shares its look and feel and leaves none installed when it closes: the gallery's is
    put back for the scenes after it. */
void shootWindow (Gallery& gallery, const juce::String& state, const std::function<void (KorvalAudioProcessorEditor&)>& arrange)
{
    for (const auto& [width, height] : { std::pair<int, int> { 1200, 760 }, { 900, 560 } })
    {
        {
            KorvalAudioProcessor processor;
            KorvalAudioProcessorEditor editor (processor);
            editor.closeDialog(); // the tour prompt a new user sees first
            editor.setSize (width, height);
            arrange (editor);
            gallery.shoot ("window-" + state + "-" + juce::String (width) + "x" + juce::String (height), editor);
        }
        juce::LookAndFeel::setDefaultLookAndFeel (&gallery.look);
        juce::Typeface::clearTypefaceCache();
    }
}

void window (Gallery& gallery)
{
    shootWindow (gallery, "plain", [] (KorvalAudioProcessorEditor&) {});
    shootWindow (gallery, "reset-dialog", [] (KorvalAudioProcessorEditor& editor)
                 { editor.resetButton.onClick(); });
    shootWindow (gallery, "link-prompt", [] (KorvalAudioProcessorEditor& editor)
                 {
                     auto& transport = editor.audioProcessor.getTransport();
                     transport.link.create (false); // at its first tempo; never on the network here
                     transport.state.ownTempo = 132.0;
                     editor.askLinkTempo(); });
    shootWindow (gallery, "instance-warning", [] (KorvalAudioProcessorEditor& editor)
                 {
                     KorvalAudioProcessor other;
                     editor.tick (juce::Time::getMillisecondCounterHiRes()); });
}

void aboutAndTour (Gallery& gallery)
{
    const AboutContacts contacts { "https://zarn.example", "support@zarn.example", "Example notice" };
    auto& trace = zarn::DiagnosticTrace::instance();
    const auto wasCollecting = trace.isEnabled();
    for (const auto collecting : { true, false })
    {
        trace.setEnabled (collecting);
        shootWindow (gallery, collecting ? "about" : "about-diagnostics-off", [&contacts] (KorvalAudioProcessorEditor& editor)
                     {
                         editor.aboutContacts = contacts;
                         editor.showAbout(); });
    }
    trace.setEnabled (wasCollecting);
    shootWindow (gallery, "about-saved", [&contacts] (KorvalAudioProcessorEditor& editor)
                 {
                     editor.aboutContacts = contacts;
                     editor.showAbout();
                     editor.aboutPanel->statusText = "Saved. Send it to support@zarn.example\n"
                                                     "/home/musician/reports/zarn-diagnostics-2026-03-14-0915.zip";
                     editor.aboutPanel->resized(); });

    for (const auto step : { 0, 5, 9 })
        shootWindow (gallery, "tour-step-" + juce::String (step + 1), [step] (KorvalAudioProcessorEditor& editor)
                     {
                         editor.startTour();
                         editor.tour->goTo (step);
                         editor.tour->layout(); });
    shootWindow (gallery, "tour-done", [] (KorvalAudioProcessorEditor& editor)
                 {
                     editor.startTour();
                     editor.endTour (true); });
}

const GalleryScene windowScene { "window", window };
const GalleryScene aboutAndTourScene { "about-and-tour", aboutAndTour };
} // namespace
