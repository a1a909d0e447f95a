/*
 * Builds and runs the guided tour. startTour closes every dialog and panel, picks the first tape
 * that is present and has a face, and gives Tour a list of steps. Each step pairs a title and text
 * with a function that arranges the window and a function that returns the areas to point at.
 * Steps about a tape are added only when such a tape exists. endTour records the tour as done
 * whether it was completed or aborted, and thanks the user only on completion.
 */
#include "ui/shell/KorvalAudioProcessorEditor.h"

#include "plugin/KorvalAudioProcessor.h"
#include "state/GlobalSettings.h"
#include "ui/shell/EditorLayout.h"

void KorvalAudioProcessorEditor::startTour()
{
    closeDialog();
    closeAbout();
    setMidiOpen (false);
    closeOscDirectory();
    closeLoopPanel();
    if (settingsOpen)
        setSettingsOpen (false);

    int tape = -1;
    const auto added = audioProcessor.getModel().presentMask.load();
    // The loop stops at the first tape in index order that has a face on the strip and a bit in
    // presentMask. It stays -1 when there is none.
    for (int t = 0; t < numTapes && tape < 0; ++t)
        if (loopStrip.getFace (t) != nullptr && (added & (1u << t)) != 0)
            tape = t;
    loopStrip.scrollToTape (tape);

    // The old tour is destroyed before the new one is built, so two tours never exist at once.
    tour.reset();
    tour = std::make_unique<Tour> (*this, tourSteps (tape));
    tour->onCompleted = [this]
    { endTour (true); };
    tour->onAborted = [this]
    { endTour (false); };
}

void KorvalAudioProcessorEditor::endTour (bool completed)
{
    // The tour is marked done even when aborted, so offerTourOnce does not offer it again.
    static_cast<void> (zarn::GlobalSettings::set ("tourDone", 1));
    closeLoopPanel();
    if (settingsOpen)
        setSettingsOpen (false);
    tour.reset();

    if (! completed)
        return;
    // The action is empty and the cancel button is hidden, which leaves a single button that only
    // closes the dialog.
    confirm (
        "Learning tour", "You're ready to start looping!", "Let's loop", [] {}, "Cancel", false);
    dialog->cancelButton.setVisible (false);
    dialog->highlightPhrase = "start";
    dialog->repaint();
}

std::vector<Tour::Step> KorvalAudioProcessorEditor::tourSteps (int tape)
{
    // Most steps point at the header or a face, so they first clear the loop panel and settings
    // that could cover it.
    const auto common = [this]
    {
        closeLoopPanel();
        if (settingsOpen)
            setSettingsOpen (false);
    };
    const auto projects = [this]
    {
        closeLoopPanel();
        setSettingsOpen (true);
        // The Projects tab is switched through its button's own click handler, found by name. If
        // no such button is visible, the tab stays as it is, but page 0 of the Projects page is
        // still shown.
        if (auto* button = dynamic_cast<juce::Button*> (TourTargets::findVisibleChildByName (settingsPanel, "Projects"));
            button != nullptr && button->onClick)
            button->onClick();
        settingsPanel.projectsPage.showPage (0);
    };
    // The face is looked up each time: the strip rebuilds its faces when tapes come and go.
    const auto faceChildren = [this, tape] (juce::StringArray names)
    {
        // Each call returns a fresh function that keeps the tape index and the child names.
        return [this, tape, names]
        {
            auto* face = loopStrip.getFace (tape);
            return face == nullptr ? juce::RectangleList<int>() : TourTargets::boundsOfNamedChildren (*this, *face, names);
        };
    };

    std::vector<Tour::Step> steps;
    if (tape >= 0)
    {
        steps.push_back ({ "Tapes",
                           "Each tape is a loop. zarn keeps listening to the track's input, and a tape keeps what you choose. "
                           "Drag a tape to move it on the grid; grab a reel and turn it to scratch.",
                           common, [this, tape]
                           { return TourTargets::boundsOfComponents (*this, { loopStrip.getFace (tape) }); } });
        steps.push_back ({ "Recording",
                           "ARM starts a take and STOP ends it, at the press or on the bar. CAP keeps what you just played, "
                           "straight from the buffer, without arming first. With no tempo set, the first take sets it.",
                           common, faceChildren ({ "ARM", "STOP", "CAP" }) });
        steps.push_back ({ "Reverse and clear", "RVRS plays the tape backwards, still locked to the beat. CLR empties it.",
                           common, faceChildren ({ "RVRS", "CLR" }) });
        steps.push_back ({ "Tape settings", juce::CharPointer_UTF8 ("\xe2\x80\xba opens the tape's settings."), common,
                           faceChildren ({ "Loop settings" }) });
        // The setup is skipped when the loop panel is already open for this tape, so stepping back
        // and forth does not reopen it.
        steps.push_back ({ "Tape settings", "Manipulate the parameters and settings of the tape here.",
                           [this, tape]
                           {
                               if (settingsOpen)
                                   setSettingsOpen (false);
                               if (loopPanel == nullptr || loopPanelTape != tape)
                                   openLoopPanel (tape);
                           },
                           [this]
                           {
                               // Where the card shows now: while the panel opens it is scaled
                               // about its tape, and the hole grows with it.
                               juce::RectangleList<int> areas;
                               if (loopPanel != nullptr)
                                   areas.addWithoutMerging (
                                       getLocalArea (loopPanel.get(), loopPanel->getLocalBounds().reduced (GlassPanel::margin)));
                               return areas;
                           } });
    }
    // This step and the ones after it are added whether or not a tape was found.
    steps.push_back ({ "Adding tapes", juce::CharPointer_UTF8 ("+ adds a tape. The arrows by the grid remove its rows and columns."),
                       common,
                       [this]
                       {
                           auto areas = TourTargets::boundsOfComponents (*this, { &addLoopButton });
                           for (const auto& area : TourTargets::boundsOfNamedChildren (*this, loopStrip, { "Remove column", "Remove row" }))
                               areas.addWithoutMerging (area);
                           return areas;
                       } });
    steps.push_back ({ "Tempo and phase",
                       juce::CharPointer_UTF8 ("The tempo and the beat. Click the tempo to type it, or drag it. Sync takes the host's "
                                               "tempo; \xc3\x97"
                                               "2 and \xc3\xb7"
                                               "2 double or halve it. PHASE shifts every loop's 1 against the host's beat."),
                       common, [this]
                       { return TourTargets::boundsOfComponents (*this, { &tempoDisplay, &phaseLabel, &phaseControl }); } });
    steps.push_back ({ "Start all and reset",
                       "Start all restarts every tape from its top, or puts the host's bar 1 here with Ableton Link on. "
                       "Reset clears every loop and unsets the tempo.",
                       common, [this]
                       { return TourTargets::boundsOfComponents (*this, { &startAllButton, &resetButton }); } });
    steps.push_back ({ "MIDI learn", "Click a control, then send a CC or note to map it to that control.", common, [this]
                       { return TourTargets::boundsOfComponents (*this, { &midiButton }); } });
    // Both Projects steps use the projects setup, which opens settings on that tab before pointing
    // at its controls.
    steps.push_back ({ "Projects", "Group tapes and review MIDI mappings. Take this tour again from here, bottom right.", projects,
                       [this]
                       { return TourTargets::boundsOfNamedChildren (*this, settingsPanel, { "Groups", "MIDI mappings", "Take a tour" }); } });
    steps.push_back ({ "Settings and connections",
                       "Settings: Ableton Link, recording threshold, stretch and memory. Connections: the OSC server, for "
                       "controllers and scripts.",
                       projects, [this]
                       { return TourTargets::boundsOfNamedChildren (*this, settingsPanel, { "Settings", "Connections" }); } });
    steps.push_back ({ "About", "Click the logo for the version, the manual and a diagnostic report to send with a bug report.",
                       common, [this]
                       {
                           juce::RectangleList<int> areas;
                           // The logo is not queried as a component. Its area is computed from the
                           // settings button, as the header layout places it.
                           areas.addWithoutMerging (EditorLayout::logo (settingsButton.getBounds()));
                           return areas;
                       } });
    return steps;
}
