/*
 * Opens and closes the About overlay from clicks on the logo beside the settings button. showAbout
 * first closes any About panel already open, lays a scrim over the whole window that closes it on
 * a click, then builds the panel with a report writer and a check of whether diagnostic tracing is
 * on, and animates it open. closeAbout undoes both.
 */
#include "ui/shell/KorvalAudioProcessorEditor.h"

#include "core/DiagnosticTrace.h"
#include "plugin/KorvalAudioProcessor.h"
#include "session/DiagnosticReport.h"
#include "ui/shell/EditorLayout.h"

void KorvalAudioProcessorEditor::mouseUp (const juce::MouseEvent& event)
{
    // The logo's area is derived from the settings button's bounds, so it follows the button
    // wherever the layout puts it.
    if (EditorLayout::logo (settingsButton.getBounds()).contains (event.getPosition()))
        showAbout();
}

void KorvalAudioProcessorEditor::mouseMove (const juce::MouseEvent& event)
{
    const auto overLogo = EditorLayout::logo (settingsButton.getBounds()).contains (event.getPosition());
    setMouseCursor (overLogo ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void KorvalAudioProcessorEditor::showAbout()
{
    // Closing first means a second open replaces the panel instead of stacking another over it.
    closeAbout();

    aboutScrim.onClick = [this]
    { closeAbout(); };
    aboutScrim.setBounds (getLocalBounds());
    aboutScrim.setVisible (true);
    addChildComponent (aboutScrim);
    aboutScrim.toFront (false);

    // The report is gathered here, on the message thread, and written on a thread of its own,
    // so a slow disk never stalls the window or the host.
    auto writer = [this] (const juce::File& file, std::function<void (DiagnosticReportResult)> onDone)
    { DiagnosticReport::writeAsync (audioProcessor.diagnosticFacts(), file, std::move (onDone)); };
    aboutPanel = std::make_unique<AboutPanel> (aboutContacts, std::move (writer),
                                               []
                                               { return zarn::DiagnosticTrace::instance().isEnabled(); });
    aboutPanel->onClose = [this]
    { closeAbout(); };

    const auto bounds = EditorLayout::about (getWidth(), getHeight());
    openOverlay (*aboutPanel, bounds, aboutAnimation, panelStartScale, bounds.getCentre().toFloat(), {});
    // Focus can only be taken once the panel is actually on screen.
    if (aboutPanel->isShowing())
        aboutPanel->grabKeyboardFocus();
}

void KorvalAudioProcessorEditor::closeAbout()
{
    closeOverlay (aboutPanel, aboutAnimation);
    removeChildComponent (&aboutScrim);
}
