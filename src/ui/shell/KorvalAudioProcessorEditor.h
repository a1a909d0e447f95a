#pragma once

#include "ui/header/PhaseOffsetControl.h"
#include "ui/header/TempoCycleDisplay.h"
#include "ui/look/GlassPanel.h"
#include "ui/look/PanelAnimation.h"
#include "ui/look/ZarnLookAndFeel.h"
#include "ui/midi/MidiMapOverlay.h"
#include "ui/midi/MidiPanel.h"
#include "ui/panels/AboutPanel.h"
#include "ui/panels/SettingsPanel.h"
#include "ui/shell/HeaderActions.h"
#include "ui/shell/Tour.h"
#include "ui/tapes/LoopStrip.h"
#include "ui/widgets/ClickAwayScrim.h"
#include "ui/widgets/ConfirmPanel.h"
#include "ui/widgets/IconButton.h"
#include "ui/widgets/MouseOnly.h"
#include "ui/widgets/StatusBar.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class KorvalAudioProcessor;

/** The plug-in's window: a header of transport and tempo controls with a status line, the
    tape grid, and the overlay panels it opens over the grid on demand (settings, a tape's
    settings, the OSC reference, tape pickers, MIDI learn, About) with one dialog at a time.

    It never hears from the engine: its 33 ms timer polls the processor and changes only what
    differs, so an idle tick repaints nothing. Every window of the process shares one look and
    feel. Built and destroyed by the host on the message thread; never outlives its processor.

    Overlays open with one growing fade-in (PanelAnimation) and close with one 140 ms fade-out;
    each has one placement function of the window's size, used both when it opens and when the
    window is resized. */
class KorvalAudioProcessorEditor final : public juce::AudioProcessorEditor,
                                         private juce::Timer
{
public:
    static constexpr int timerPeriodMs = 33;
    static constexpr int closeFadeMs = 140;
    static constexpr float panelStartScale = 0.12f; // overlays grow from this share of their size

    explicit KorvalAudioProcessorEditor (KorvalAudioProcessor& processor);
    ~KorvalAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    /** A release on the logo opens the About panel. */
    void mouseUp (const juce::MouseEvent& event) override;
    /** A pointing hand over the logo, which opens the About panel. */
    void mouseMove (const juce::MouseEvent& event) override;
    /** A click on a control or an empty place leaves the keyboard focus with the window, never
        with a control inside it; Tab stays within the panel that holds the focus
        (WindowFocusTraverser). */
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

    //==============================================================================
    // Dialogs: one at a time, centred over a click-away layer.

    /** Asks a question: Return or accept runs the action after the dialog has closed; Escape,
        cancel or a click outside closes it. Replaces an open dialog without answering it. A
        destructive action gets the red accept button. */
    void confirm (const juce::String& title, const juce::String& message, const juce::String& acceptText,
                  std::function<void()> action, const juce::String& cancelText, bool destructive);

    /** A dialog with two actions and "Cancel", from left to right Cancel, second, first. */
    void choose (const juce::String& title, const juce::String& message, const juce::String& firstText,
                 std::function<void()> firstAction, const juce::String& secondText, std::function<void()> secondAction);

    /** Closes the dialog, if any, without an answer; forgets which prompt it was. */
    void closeDialog();

    /** Asks whether a device may control the looper over the network. */
    void askOscDevice (const juce::String& name);

    /** Asks which tempo wins when the own tempo and the Ableton Link session's differ. */
    void askLinkTempo();

    /** Offers the guided tour. */
    void askTour();

    /** Starts the guided tour over a window cleared of its panels and dialogs. */
    void startTour();
    /** Ends the tour, stores that it was taken, and when completed says so in a dialog. */
    void endTour (bool completed);

    //==============================================================================
    // Overlay panels.

    void setSettingsOpen (bool open);
    void setMidiOpen (bool open);
    /** Keeps the MIDI button, the MIDI overlay and the MIDI panel on top, in that order. */
    void raiseMidiPanel();
    void settingsHeightChanged();
    void tapeSizeChanged (int index);
    void midiLearnPicked (int target, int index);

    void openLoopPanel (int tape);
    void closeLoopPanel();
    /** Asks before a tape leaves the template (the tape panel's Eject). */
    void askRemoveTape (int tape);
    /** Removes a tape from the template, closing its panel first. */
    void removeTape (int tape);

    void openTapePicker (const juce::String& title, std::uint32_t selectedMask, std::function<void (std::uint32_t)> onPick,
                         std::function<juce::Colour (int)> colourOf, const juce::String& note);
    void closeTapePicker();
    void openGroupTapePicker (int group);
    /** Opens the OSC reference, or closes it when open. */
    void openOscDirectory();
    void closeOscDirectory();
    void openFeedbackTapePicker (int entry);
    /** A click on the layer under the panels: every one of them closes. */
    void closePanels();

    /** Opens a fresh About panel over its own click-away layer, closing one already open. */
    void showAbout();
    /** Fades the About panel out and deletes it, with its layer. Nothing when none is open. */
    void closeAbout();
    /** The addresses a new About panel shows; the build's own unless a test sets others. */
    AboutContacts aboutContacts = AboutContacts::ofThisBuild();

    void panelConfirm (const juce::String& title, const juce::String& message, const juce::String& acceptText,
                       std::function<void()> action, bool destructive);
    void panelChoose (const juce::String& title, const juce::String& message, const juce::String& firstText,
                      std::function<void()> firstAction, const juce::String& secondText, std::function<void()> secondAction);

    //==============================================================================
    // Header actions.

    void settingsClicked();
    void midiClicked();
    void loopSettingsClicked (int tape);
    void addLoopClicked();
    void resetClicked();
    void playStopClicked();
    void startAllHovered();
    void startAllClicked();

    //==============================================================================
    /** One tick of the 33 ms poll at nowMs (shared time base). The timer calls it with the
        clock; tests call it with a clock of their own. */
    void tick (double nowMs);

    /** Renders the glass and shadow images of the given panel sizes ahead of their first
        opening, one size per turn of the message loop. */
    void prepareGlass (std::vector<juce::Point<int>> sizes);

    //==============================================================================
    /** Tells when the mouse enters the Start all button. */
    class StartAllHover final : public juce::MouseListener
    {
    public:
        std::function<void()> onEnter;
        void mouseEnter (const juce::MouseEvent&) override
        {
            if (onEnter)
                onEnter();
        }
    };

    //==============================================================================
    // What the window holds, in the order it is built. Public for tests and the guided tour;
    // nothing outside the window changes it.
    juce::String askedOscDevice; // the device an open prompt asks about; empty otherwise
    KorvalAudioProcessor& audioProcessor;
    std::shared_ptr<ZarnLookAndFeel> lookAndFeel;
    juce::TooltipWindow tooltipWindow;
    IconButton settingsButton { "Settings" };
    IconButton startAllButton { "Start all" };
    IconButton playStopButton { "Play/Stop" };
    StartAllHover startAllHover;
    TempoCycleDisplay tempoDisplay;
    StatusBar statusBar;
    juce::Label phaseLabel;
    PhaseOffsetControl phaseControl;
    IconButton resetButton { "Reset" };
    IconButton addLoopButton { "Add loop" };
    IconButton midiButton { "MIDI" };
    LoopStrip loopStrip;
    ClickAwayScrim panelScrim;
    SettingsPanel settingsPanel { audioProcessor };
    bool settingsOpen = false;
    PanelAnimation settingsAnimation;
    std::unique_ptr<GlassPanel> loopPanel;
    int loopPanelTape = -1; // the tape whose panel is open, -1 none
    PanelAnimation loopPanelAnimation;
    std::unique_ptr<GlassPanel> oscDirectory;
    PanelAnimation oscDirectoryAnimation;
    std::unique_ptr<GlassPanel> tapePicker;
    PanelAnimation tapePickerAnimation;
    std::unique_ptr<MidiMapOverlay> midiOverlay;
    std::unique_ptr<MidiPanel> midiPanel;
    PanelAnimation midiPanelAnimation;
    ClickAwayScrim dialogScrim;
    std::unique_ptr<ConfirmPanel> dialog;
    bool linkTempoPromptOpen = false;
    PanelAnimation dialogAnimation;
    ClickAwayScrim aboutScrim;
    std::unique_ptr<AboutPanel> aboutPanel;
    PanelAnimation aboutAnimation;
    bool tourAsked = false;
    std::unique_ptr<Tour> tour;
    int tapeSize = 0; // 0 fit, 1 medium, 2 large: the size of the tapes on the grid

    /** The per-user "tapeSize" text as a tape size: its leading decimal number held to 0..2,
        0 when there is none. */
    [[nodiscard]] static int tapeSizeFromSetting (const juce::String& text);

private:
    void timerCallback() override;

    //==============================================================================
    // Building, placing and refreshing the views and panels.
    void applyTapeSize (int size);
    /** The tour's steps; those about a tape only when there is one (tape -1: none). */
    [[nodiscard]] std::vector<Tour::Step> tourSteps (int tape);
    void refreshViews();
    [[nodiscard]] bool settingsShowsProjectsTab() const;
    [[nodiscard]] bool midiPanelMinimised() const;
    [[nodiscard]] std::optional<juce::Rectangle<int>> tapeFaceBounds (int tape) const;
    [[nodiscard]] juce::Rectangle<int> loopPanelBounds() const;
    void showLoopPanelCarets (int tape);
    void placeMidiLearn();
    void placeSettingsPanel();
    void wireSettingsPanel();
    [[nodiscard]] std::unique_ptr<GlassPanel> makeLoopPanel (int tape);
    [[nodiscard]] std::unique_ptr<GlassPanel> makeOscDirectory();
    [[nodiscard]] std::unique_ptr<GlassPanel> makeTapePicker (const juce::String& title, std::uint32_t selectedMask,
                                                              std::function<void (std::uint32_t)> onPick,
                                                              std::function<juce::Colour (int)> colourOf, const juce::String& note);
    [[nodiscard]] std::unique_ptr<MidiMapOverlay> makeMidiOverlay();
    [[nodiscard]] std::unique_ptr<MidiPanel> makeMidiPanel();

    //==============================================================================
    // The opening and the closing every overlay shares.
    void openOverlay (juce::Component& panel, juce::Rectangle<int> bounds, PanelAnimation& animation,
                      float startScale, juce::Point<float> pivot, juce::Point<float> offset);
    void fadeOut (juce::Component& panel, PanelAnimation& animation);

    /** Fades an owned panel out, then removes and deletes it. Nothing without one. */
    template <typename Panel>
    void closeOverlay (std::unique_ptr<Panel>& panel, PanelAnimation& animation)
    {
        if (panel == nullptr)
            return;
        fadeOut (*panel, animation);
        removeChildComponent (panel.get());
        panel.reset();
    }

    void hidePanelScrimUnlessNeeded();

    //==============================================================================
    // The timer's duties, in the order a tick runs them.
    void askAboutDevices();
    void showStatus (double nowMs);
    void closeLoopPanelOfAbsentTape();
    void showStartCountdown();
    void showPlayStop();
    void showStartAllHint();
    void showStartAllTooltip();
    void enableAddLoop();
    void followLinkTempoConflict();
    void keepMidiLearnOnTop();
    void offerTourOnce();
    void giveOpenPanelTheKeyboard();

    [[nodiscard]] bool startAllPossible() const;
    void showHintBelowStartAll (const juce::String& text);

    /** The open panel that answers keys: the dialog, else the About panel, else the tour's card;
        null when none is open. */
    [[nodiscard]] juce::Component* panelAnsweringKeys() const;

    ClickAwayFocus clickAwayFocus { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KorvalAudioProcessorEditor)
};
