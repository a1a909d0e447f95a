#pragma once

#include "control/TapeGroups.h"
#include "params/PolledParameter.h"
#include "ui/header/PhaseOffsetControl.h"
#include "ui/look/GlassPanel.h"
#include "ui/tapes/WaveformDisplay.h"
#include "ui/widgets/ColourSwatches.h"
#include "ui/widgets/FineSlider.h"
#include "ui/widgets/IconButton.h"
#include "ui/widgets/NameLabel.h"
#include "ui/widgets/ScrollingContent.h"
#include "ui/widgets/SegmentedSelector.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

class KorvalAudioProcessor;

/** Everything that belongs to one tape, to see and to change: its name, waveform and colour, how
    it plays (feedback, volumes, mute, length, output, direction, phase) and how its actions end
    (a stop at the press or on the bar, what follows, how a merge fills, the level an armed take
    waits for), with two tape-wide buttons: Strip clears every other tape, Eject asks the window
    to remove this one.

    It keeps no copy of the tape: every refresh (33 ms while shown) brings each control back to
    the looper's state, and each control changes exactly that state, the way the host, OSC clients
    and the saved project see it: host parameters through polled attachments (one gesture per
    drag or click), tape commands and named parameters through the command layer at the tape's
    present number on the grid, and the tape's own settings in the model, handed on to the audio
    side at once. A tape in a colour group follows the group's action choices and threshold
    unless it overrides them.

    The window builds it for one tape, sets onClose and onEject, places it and deletes it when it
    closes; it never deletes itself. Message thread only. */
class LoopPanel final : public GlassPanel
{
public:
    /** The scrolled area under the title line. */
    using Content = ScrollingContent::Content;

    LoopPanel (KorvalAudioProcessor& processor, int tape);
    ~LoopPanel() override;

    /** Called after the Close button, on a later turn of the message loop, unless the panel is
        gone by then. */
    std::function<void()> onClose;
    /** Called by Eject with the tape index. */
    std::function<void (int)> onEject;

    /** The poll: name, waveform, selectors, the action rows, the phase. Changes and repaints only
        what differs. */
    void refresh() override;
    void resized() override;

    /** The length, output, direction and action selectors as the looper has them. */
    void refreshSelectors();
    /** The action choices shown, and whether the user may change them (not while the tape
        follows its group). */
    void refreshActionSelectors();
    /** Which rows of the action section show, with their texts: the group row, the threshold
        toggle and either its slider or the threshold in force. Lays the panel out again when a
        row appeared or went. */
    void refreshThresholdRows();

    /** Places every row of the content for a content width; returns the content's height. */
    int layoutContent (int width);
    /** Places the action section from y 434; returns the y just below it. */
    int layoutActionRows (int width, int captionWidth, int controlWidth);

    /** Sets up one gain slider (style, text box, the attachment, decibel texts). A press leaves
        the gain where it is and a drag moves it from there; a double-click returns it to the
        level a take leaves the tape at, where the loop plays on unharmed. */
    [[nodiscard]] std::unique_ptr<PolledSliderAttachment> attachGainSlider (juce::AudioProcessorValueTreeState& state,
                                                                            FineSlider& slider, const char* parameterName,
                                                                            float playingLevel);

    [[nodiscard]] int getTape() const noexcept { return tape; }

    //==============================================================================
    // The controls, in the order they are built. Public for the window's tests and the gallery;
    // nothing outside the panel changes them.
    KorvalAudioProcessor& processor;
    const int tape;
    NameLabel nameLabel;
    IconButton closeButton { "Close" };
    ScrollingContent scrolling; // the viewport and the content it scrolls
    WaveformDisplay waveform;
    juce::Label feedbackLabel, inputLabel, outputLabel, lengthLabel, outLabel, stopLabel, thenLabel, directionLabel,
        phaseLabel, mergeLabel, armThresholdLabel;
    juce::Label groupLabel, thresholdValueLabel;
    juce::ToggleButton overrideGroupToggle { "Override group" };
    juce::ToggleButton thresholdOverrideToggle;
    FineSlider thresholdSlider;
    juce::Label colourLabel;
    ColourSwatches colourSwatches;
    FineSlider feedbackSlider, inputSlider, outputSlider;
    SegmentedSelector lengthSelector, outSelector;
    std::vector<double> lengths;   // the beats behind lengthSelector's items
    juce::StringArray lengthTexts; // the items' texts
    SegmentedSelector stopSelector, thenSelector, directionSelector, mergeSelector;
    PhaseOffsetControl phaseControl;
    juce::TextButton muteButton { "Mute" }, stripButton { "Strip" }, ejectButton { "Eject" };
    juce::Rectangle<int> playbackHeading, actionHeading; // in the content's coordinates

    // Observers of the controls above, so they are released first.
    std::unique_ptr<PolledSliderAttachment> feedbackAttachment, inputAttachment, outputAttachment;
    std::unique_ptr<PolledButtonAttachment> muteAttachment;

private:
    [[nodiscard]] bool ownsSettings() const noexcept;
    [[nodiscard]] int tapeNumber() const;
    [[nodiscard]] const TapeGroup* group() const noexcept;
    [[nodiscard]] int groupIndex() const noexcept;
    [[nodiscard]] float globalThresholdDb() const;
    void applyGroupSettings();

    void lengthPicked (int item);
    void outPicked (int item);
    void directionPicked (int item);
    void colourPicked (int colour);
    void actionChoicePicked();
    void overrideGroupClicked();
    void thresholdOverrideClicked();
    void thresholdMoved();
    void stripClicked();

    int shownExtra = -1;        // the item of the tape's own length among `lengths`, -1 none
    double shownBarBeats = 0.0; // the bar the items' texts were made for

    JUCE_DECLARE_WEAK_REFERENCEABLE (LoopPanel)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoopPanel)
};

/** The decibel face of a gain slider: its texts and typing in dB ("-6.0 dB", "-inf dB"), and its
    Ctrl and Shift drags in steps of 0.1 and 1 dB, while the thumb moves linearly in gain. */
void showGainInDecibels (FineSlider& slider);

/** The phase control's hooks for one tape: the offset in beats of the tape's loop, set by name
    through the command layer at the tape's present number, reset by a ResetPhase command that
    OSC clients hear of. */
[[nodiscard]] PhaseOffsetControl::Hooks loopPhaseHooks (KorvalAudioProcessor& processor, int tape);
