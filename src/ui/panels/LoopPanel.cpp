/*
 * Shows and edits one tape's settings inside a glass panel with a close button and a scrolling
 * area: waveform, colour, feedback, input and output gains with mute, capture length, output bus,
 * direction, phase offset, the three action choices, the arm threshold, and strip and eject
 * buttons. Edits take one of two routes: tape parameters and tape commands go through the
 * processor's action router by tape number, while colour, bus, action choices and threshold are
 * written straight into the model's tapeSettings, followed by applyGroupSettings where the tapes
 * must hear of it. refresh() reads everything back from the processor. refreshThresholdRows()
 * calls resized() when rows appear or vanish, and layoutContent() returns the content height that
 * the scrolling area is sized to.
 */
#include "ui/panels/LoopPanel.h"

#include "clock/CaptureLengths.h"
#include "control/GroupSettings.h"
#include "core/TapeRecords.h"
#include "params/KorvalParameters.h"
#include "plugin/KorvalAudioProcessor.h"
#include "remote/MidiActions.h"
#include "ui/look/Palette.h"
#include "ui/look/PanelDrawing.h"
#include "ui/look/ZarnLookAndFeel.h"
#include "ui/tapes/LoopTape.h"
#include "ui/widgets/MidiTargetMarks.h"

#include <algorithm>
#include <cmath>

namespace
{
// Layout in pixels inside the scrolling content: rows sit at fixed y positions, so feedback, input
// and output fall at 144, 180 and 216, and length, out, direction and phase at 256, 292, 328 and
// 364, ending at 392, above the action heading at 404.
constexpr int rowHeight = 28;
constexpr int rowStep = 36; // a row and the gap under it
constexpr int captionWidth = 104;
constexpr int waveformHeight = 72;
constexpr int colourRowY = 80;
constexpr int playbackHeadingY = 116;
constexpr int headingHeight = 24;
constexpr int feedbackRowY = 144;
constexpr int lengthRowY = 256;
constexpr int actionHeadingY = 404;
constexpr int actionRowsY = 434;
constexpr int muteWidth = 64;
constexpr int thresholdToggleWidth = 170;
constexpr int actionButtonWidth = 88;
constexpr int actionButtonGap = 10;
constexpr int buttonsRowGap = 6;
constexpr int belowButtons = 4;
constexpr int titleGap = 8;
constexpr int innerMargin = 16; // inside the glass, around the title line and the rows

constexpr int gainTextBoxWidth = 70;
constexpr int gainTextBoxHeight = 20;
constexpr double silentDb = -60.0;       // the fine drags' floor, and the threshold's "off"
constexpr double lowestShownDb = -100.0; // a gain's text goes no lower
// A typed dB at or below this becomes gain 0 instead of a tiny positive gain.
constexpr double typedSilenceDb = -99.999996;
constexpr double thresholdStep = 0.1;
constexpr float captionPointHeight = 14.0f;
constexpr float noteFontHeight = 14.0f;
constexpr float notePointHeight = 13.0f;
constexpr float groupTextMinimumScale = 0.8f;
constexpr float followingGroupAlpha = 0.5f;

constexpr double sameLength = 1.0e-6; // beats: a length that equals an offered one
// Tolerance for comparing lengths with the fitting limit, the longest fitting length and the bar
// length.
constexpr double lengthEpsilon = 1.0e-9;
// Used for the length arithmetic while the engine reports no sample rate yet.
constexpr double fallbackSampleRate = 48000.0;
// Tempos above this are clamped when turning beats into seconds.
constexpr double fastestTempo = 999.0;

// The three selectors of the action section, item by item.
constexpr int stopAtThePress = 0;
// Item indices in the selectors; the other item of each two-item selector is 1 minus the constant.
constexpr int thenKeepOverdubbing = 1;
constexpr int mergeRepeatToFill = 0;

// A panel whose tape index is out of range reads no tape record and writes no model settings; many
// reads below fall back to 0 or to defaults in that case.
bool isTapeIndex (int tape) noexcept
{
    return tape >= 0 && tape < numTapes;
}

/** The first tape action of the table that carries this tape command, -1 when none does. */
int firstTapeActionWith (LoopCommand::Type command)
{
    // Linear scan of the MIDI action table, so the lowest matching index wins.
    const auto& actions = zarn::midiActions();
    for (int i = 0; i < (int) actions.size(); ++i)
        if (actions[(std::size_t) i].kind == zarn::MidiActionKind::loopAction && actions[(std::size_t) i].tapeCommand == command)
            return i;
    return -1;
}

void setCaptionFont (juce::Label& label, juce::FontOptions font)
{
    // Set only when the font differs, so a call with an equal font leaves the label untouched.
    const juce::Font wanted (font);
    if (label.getFont() != wanted)
        label.setFont (wanted);
}

/** Sends a tape command at the tape's present number; the command layer's listeners hear of it
    only when it was carried out. */
void sendLoopCommand (ActionRouter& router, int tape, LoopCommand::Type type)
{
    LoopCommand command;
    command.type = type;
    // The router works with tape numbers, so the panel's tape index is converted first.
    command.tapeNumber = router.tapeNumberOf (tape);
    const auto result = router.applyLoopCommand (command);
    // A command that was not done, or a router with no listener, reaches no one.
    if (result == CommandResult::done && router.onLoopAction != nullptr)
        router.onLoopAction (command, result);
}

// Values at or below the model's floor read "off"; others get one decimal, so -12.34 shows as
// "-12.3 dB".
juce::String thresholdText (double db)
{
    // Compared as the model stores thresholds, in single precision.
    return (float) db <= GroupSettings::thresholdFloorDb ? juce::String ("off") : juce::String (db, 1) + " dB";
}
} // namespace

//==============================================================================
void showGainInDecibels (FineSlider& slider)
{
    // Fine drags work in dB with a floor at silentDb: gain 0.5 maps to about -6.02 dB, and -6 dB
    // back to about 0.501. Zero, negative or NaN gains map to -60, and -60 dB or lower maps to
    // gain 0.
    slider.setFineMapping ([] (double gain)
                           { return ! (gain > 0.0) ? silentDb : std::max (20.0 * std::log10 (gain), silentDb); },
                           [] (double db)
                           { return db <= silentDb ? 0.0 : std::pow (10.0, db * 0.05); });

    // The text box shows "-inf dB" for gain 0, negative gains or NaN; other gains show in dB
    // clamped at -100, so a gain of 1e-6 (-120 dB) reads "-100.0 dB".
    ZarnLookAndFeel::makeValueEditable (
        slider,
        [] (double gain)
        {
            if (! (gain > 0.0))
                return juce::String ("-inf dB");
            return juce::String (std::max (20.0 * std::log10 (gain), lowestShownDb), 1) + " dB";
        },
        [] (const juce::String& text) -> std::optional<double>
        {
            // Typed "-inf" in any case gives gain 0, matching what the box shows for silence.
            if (text.trim().startsWithIgnoreCase ("-inf"))
                return 0.0;
            const auto db = numericPrefix (text);
            // Text that numericPrefix finds no number in is turned down.
            if (! db.has_value())
                return std::nullopt;
            if (*db <= typedSilenceDb)
                return 0.0;
            // Computed in single precision: -6 typed gives about 0.501.
            return (double) std::pow (10.0f, (float) *db * 0.05f);
        });
}

// Maps the tape's phase parameter, which holds 0.5 for no offset, to beats. With an 8-beat loop
// and phase 0.75, value() gives (0.75 - 0.5) × 8 = 2 beats and range() gives 4. setValue(2) sends
// 2 / 8 + 0.5 = 0.75 back. An out-of-range tape reads as length 0 and phase 0.5, so value and
// range are both 0.
PhaseOffsetControl::Hooks loopPhaseHooks (KorvalAudioProcessor& processor, int tape)
{
    constexpr double noPhaseOffset = 0.5; // the parameter's value for no offset
    const auto lengthBeats = [&processor, tape]
    { return isTapeIndex (tape) ? processor.getTapes()[(std::size_t) tape].controls.lengthBeats.load() : 0.0; };
    const auto phaseOffset = [&processor, tape]
    { return isTapeIndex (tape) ? (double) processor.getTapes()[(std::size_t) tape].controls.phaseOffset.load() : noPhaseOffset; };

    PhaseOffsetControl::Hooks hooks;
    hooks.range = [lengthBeats]
    { return 0.5 * lengthBeats(); };
    hooks.value = [lengthBeats, phaseOffset]
    { return (phaseOffset() - noPhaseOffset) * lengthBeats(); };
    hooks.setValue = [&processor, tape, lengthBeats] (double beats)
    {
        // A length of 0 gives a value that is no number, which the command layer turns down.
        auto& router = processor.getActionRouter();
        // Sent through the router by tape number; the result is dropped.
        static_cast<void> (router.setTapeParameter (router.tapeNumberOf (tape), "Phase_Offset",
                                                    (float) (beats / lengthBeats() + noPhaseOffset)));
    };
    hooks.reset = [&processor, tape]
    { sendLoopCommand (processor.getActionRouter(), tape, LoopCommand::Type::resetPhase); };
    hooks.tempo = [&processor]
    { return processor.getBlockClock().tempo.load(); };
    return hooks;
}

//==============================================================================
LoopPanel::LoopPanel (KorvalAudioProcessor& processorToUse, int tapeToShow)
    : processor (processorToUse),
      tape (tapeToShow),
      nameLabel (processorToUse, tapeToShow, 17.0f),
      waveform (processorToUse, tapeToShow),
      feedbackLabel ({}, "Feedback"),
      inputLabel ({}, "Input"),
      outputLabel ({}, "Output"),
      lengthLabel ({}, "Length"),
      outLabel ({}, "Out"),
      stopLabel ({}, "Stop ends"),
      thenLabel ({}, "Then"),
      directionLabel ({}, "Direction"),
      phaseLabel ({}, "Phase"),
      mergeLabel ({}, "Merge in"),
      armThresholdLabel ({}, "Arm threshold"),
      colourLabel ({}, "Colour"),
      stopSelector ({ "at the press", "on the bar" }),
      thenSelector ({ "play", "keep overdubbing" }),
      directionSelector ({ "forward", "reverse" }),
      mergeSelector ({ "repeat to fill", "once" }),
      phaseControl (loopPhaseHooks (processorToUse, tapeToShow), "Phase offset")
{
    // Keeps the title label's text off the top and bottom edges.
    nameLabel.setBorderSize ({ 1, 0, 1, 0 });
    addAndMakeVisible (nameLabel);

    closeButton.icon = (int) Icon::close;
    closeButton.setTooltip ("Close");
    closeButton.onClick = [this]
    {
        // Deferred to a later message so onClose runs after the click handler has returned; the
        // weak reference skips the call if the panel is gone by then.
        juce::MessageManager::callAsync ([panel = juce::WeakReference<LoopPanel> (this)]
                                         {
                                             if (panel != nullptr && panel->onClose != nullptr)
                                                 panel->onClose(); });
    };
    addAndMakeVisible (closeButton);

    scrolling.attach (*this);
    // The headings are painted into the rectangles that layoutContent computes.
    scrolling.content.paintCallback = [this] (juce::Graphics& g)
    {
        drawSectionHeading (g, "PLAYBACK SETTINGS", playbackHeading);
        drawSectionHeading (g, "ACTION SETTINGS", actionHeading);
    };
    scrolling.content.addAndMakeVisible (waveform);
    waveform.refresh();

    auto& state = processor.getParameterState();
    // Each gain gets its tape parameter, a double-click value of the playing level and the dB
    // display from attachGainSlider.
    feedbackAttachment = attachGainSlider (state, feedbackSlider, "feedback", playingGains.feedback);
    inputAttachment = attachGainSlider (state, inputSlider, "inputVolume", playingGains.input);
    outputAttachment = attachGainSlider (state, outputSlider, "outputVolume", playingGains.output);

    muteButton.setClickingTogglesState (true);
    muteButton.getProperties().set (StyleProperty::buttonStyle(), (int) ButtonStyle::secondary);
    stripButton.getProperties().set (StyleProperty::buttonStyle(), (int) ButtonStyle::secondary);
    ejectButton.getProperties().set (StyleProperty::buttonStyle(), (int) ButtonStyle::secondaryDanger);
    muteButton.setTooltip ("Mute: silence the output, its volume kept");
    // The attachment ties the mute toggle to the tape's "mute" parameter.
    muteAttachment = std::make_unique<PolledButtonAttachment> (state, KorvalParameters::tapeParameterId (tape, "mute"), muteButton);

    lengthSelector.onChange = [this] (int item)
    { lengthPicked (item); };
    // Item i is bus i, and outPicked clamps the picked item to the bus range.
    juce::StringArray buses;
    for (int bus = 0; bus < KorvalAudioProcessor::numOutputBuses; ++bus)
        buses.add (busLabel (bus));
    outSelector.setItems (buses);
    outSelector.onChange = [this] (int item)
    { outPicked (item); };
    directionSelector.onChange = [this] (int item)
    { directionPicked (item); };

    // The colour is read once here; refresh() does not read it again.
    colourSwatches.selected = isTapeIndex (tape) ? processor.getModel().tapeSettings[(std::size_t) tape].colour : 0;
    colourSwatches.onPick = [this] (int colour)
    { colourPicked (colour); };

    // The action section.
    overrideGroupToggle.setTooltip ("Off: the group's action settings");
    overrideGroupToggle.onClick = [this]
    { overrideGroupClicked(); };
    thresholdOverrideToggle.onClick = [this]
    { thresholdOverrideClicked(); };
    thresholdSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    thresholdSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, gainTextBoxWidth, gainTextBoxHeight);
    // -60 to 0 dB in 0.1 dB steps.
    thresholdSlider.setRange (silentDb, 0.0, thresholdStep);
    ZarnLookAndFeel::makeValueEditable (
        thresholdSlider, [] (double db)
        { return thresholdText (db); },
        [] (const juce::String& text) -> std::optional<double>
        {
            const auto trimmed = text.trim();
            // "off" and "-inf" both give silentDb, the slider's low end.
            if (trimmed.equalsIgnoreCase ("off") || trimmed.startsWithIgnoreCase ("-inf"))
                return silentDb;
            return numericPrefix (trimmed);
        });
    thresholdSlider.onValueChange = [this]
    { thresholdMoved(); };
    thresholdSlider.setTooltip ("Arm waits for the input to reach this level");
    // All three selectors share one handler, which reads all three back into the model.
    for (auto* selector : { &stopSelector, &thenSelector, &mergeSelector })
        selector->onChange = [this] (int)
        { actionChoicePicked(); };

    for (auto* note : { &groupLabel, &thresholdValueLabel })
    {
        note->setColour (juce::Label::textColourId, Palette::textMuted);
        setCaptionFont (*note, juce::FontOptions (noteFontHeight).withPointHeight (notePointHeight).withStyle ("Regular"));
    }
    for (auto* caption : { &feedbackLabel, &inputLabel, &outputLabel, &lengthLabel, &outLabel, &directionLabel, &phaseLabel,
                           &stopLabel, &thenLabel, &mergeLabel, &armThresholdLabel, &colourLabel })
        setCaptionFont (*caption, juce::FontOptions().withPointHeight (captionPointHeight).withStyle ("Medium"));
    groupLabel.setMinimumHorizontalScale (groupTextMinimumScale);

    // Each control is marked with the MIDI action that drives it for this tape;
    // firstTapeActionWith gives -1 when the table has no such action.
    const auto mark = [this] (juce::Component& control, int action)
    { markMidiTarget (control, action, tape); };
    mark (feedbackSlider, zarn::findMidiAction ("loop.Feedback"));
    mark (inputSlider, zarn::findMidiAction ("loop.Input_Volume"));
    mark (outputSlider, zarn::findMidiAction ("loop.Output_Volume"));
    mark (muteButton, zarn::findMidiAction ("loop.Mute"));
    mark (lengthSelector, zarn::findMidiAction ("loop.Length"));
    mark (directionSelector, firstTapeActionWith (LoopCommand::Type::reverse));
    mark (stripButton, firstTapeActionWith (LoopCommand::Type::strip));
    mark (phaseControl.getSlider(), zarn::findMidiAction ("loop.Phase_Offset"));
    mark (phaseControl.getResetButton(), firstTapeActionWith (LoopCommand::Type::resetPhase));

    stripButton.setTooltip ("Clear every other tape except this one");
    stripButton.onClick = [this]
    { stripClicked(); };
    ejectButton.setTooltip ("Eject this tape (remove from template)");
    ejectButton.onClick = [this]
    {
        // Eject only reports the tape index, and nothing happens unless onEject is set.
        if (onEject != nullptr)
            onEject (tape);
    };

    for (auto* child : std::initializer_list<juce::Component*> {
             &feedbackLabel, &inputLabel, &outputLabel, &lengthLabel, &outLabel, &directionLabel, &phaseLabel, &stopLabel,
             &thenLabel, &mergeLabel, &armThresholdLabel, &overrideGroupToggle, &colourLabel, &colourSwatches,
             &thresholdOverrideToggle, &groupLabel, &thresholdValueLabel, &thresholdSlider, &lengthSelector, &outSelector,
             &directionSelector, &phaseControl, &stopSelector, &thenSelector, &mergeSelector, &muteButton, &stripButton, &ejectButton })
        scrolling.content.addAndMakeVisible (child);

    // Fills the length list and the threshold rows from the model; refreshThresholdRows may
    // already lay out the panel here.
    refreshSelectors();
    refreshThresholdRows();
}

LoopPanel::~LoopPanel() = default;

// Styles the slider, adds it to the scrolling content and ties it to this tape's parameter. The
// caller must keep the returned attachment alive for as long as the slider is to follow the
// parameter.
std::unique_ptr<PolledSliderAttachment> LoopPanel::attachGainSlider (juce::AudioProcessorValueTreeState& state, FineSlider& slider,
                                                                     const char* parameterName, float playingLevel)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, gainTextBoxWidth, gainTextBoxHeight);
    scrolling.content.addAndMakeVisible (slider);
    auto attachment = std::make_unique<PolledSliderAttachment> (state, KorvalParameters::tapeParameterId (tape, parameterName), slider);
    // Not the parameter's default, which is an empty tape's: a double-click, the reflex reset,
    // would erase a playing loop (feedback 0), silence it (output 0) or record over it (input 1).
    slider.setDoubleClickReturnValue (true, playingLevel);
    // A press leaves the gain where it is, and a drag moves it from there. A loop that plays
    // hears every value the slider takes: a jump to the pointer on the first click of the reflex
    // double-click would be fed back, recorded or heard for as long as the musician takes
    // between the clicks.
    slider.setSliderSnapsToMousePosition (false);
    showGainInDecibels (slider);
    return attachment;
}

//==============================================================================
bool LoopPanel::ownsSettings() const noexcept
{
    // True exactly when tapeSettings may be indexed with this panel's tape.
    return isTapeIndex (tape);
}

int LoopPanel::tapeNumber() const
{
    return processor.getActionRouter().tapeNumberOf (tape);
}

const TapeGroup* LoopPanel::group() const noexcept
{
    // Null for a tape in no group, and for an out-of-range tape.
    return isTapeIndex (tape) ? processor.getModel().groups.groupOf (tape) : nullptr;
}

int LoopPanel::groupIndex() const noexcept
{
    const auto* found = group();
    // The index comes from the pointer's distance from the start of the model's groups array, or
    // -1 when the tape has no group.
    return found == nullptr ? -1 : (int) (found - processor.getModel().groups.groups.data());
}

float LoopPanel::globalThresholdDb() const
{
    // The global arm threshold in dB, read from the parameter state.
    return processor.getParameterState().getRawParameterValue (KorvalParameters::globalParameterId ("loopThresholdDb"))->load();
}

void LoopPanel::applyGroupSettings()
{
    // Called after edits to bus and threshold so that GroupSettings applies the model's settings
    // to the running tapes.
    GroupSettings::applyGroupSettingsToTapes (processor.getModel(), processor.getTapes());
}

//==============================================================================
void LoopPanel::refresh()
{
    // Reads everything the panel shows back from the processor; callers use it when the state may
    // have changed elsewhere.
    nameLabel.refreshText();
    waveform.refresh();
    refreshSelectors();
    refreshThresholdRows();
    phaseControl.refresh();
}

void LoopPanel::refreshSelectors()
{
    // Without a record the own length is 0, which neither inserts an extra item nor matches any
    // offered length.
    const auto* record = isTapeIndex (tape) ? &processor.getTapes()[(std::size_t) tape] : nullptr;
    const auto ownLength = record != nullptr ? record->controls.lengthBeats.load() : 0.0;

    // The lengths that suit the metre, within what the recording buffer holds at the slowest
    // tempo. Before the host has prepared the plug-in the buffer holds nothing, and the only
    // length to show is the tape's own.
    const auto& meter = processor.getMeter();
    const auto barBeats = meter.beatsPerBar.load();
    const auto denominator = meter.denominator.load();
    // A beat in quarter notes: denominator 8 gives 0.5. The max guards against a denominator of 0.
    const auto beatUnit = 4.0 / (double) std::max (denominator, 1);
    const auto& engine = processor.getTapeEngine();
    const auto capacity = engine.getInputHistory().length();
    const auto sampleRate = engine.getSampleRate() > 0.0 ? engine.getSampleRate() : fallbackSampleRate;
    const auto offered = capacity > 0 ? captureLengthCandidates (barBeats, beatUnit, meter.compound.load(),
                                                                 longestCaptureBeats (capacity, sampleRate))
                                      : CaptureLengths {};

    // The longest offered length that fits the buffer at the present tempo.
    const auto tempo = processor.getBlockClock().tempo.load();
    // Tempos below 1 count as 1 bpm, which is 60 seconds a beat. At 120 bpm a beat is 0.5 s.
    const auto secondsPerBeat = tempo < 1.0 ? 60.0 : 60.0 / std::min (tempo, fastestTempo);
    // Beats the buffer holds after one second of samples is kept free: a 60-second buffer at 48
    // kHz and 120 bpm gives (2,880,000 - 48,000) / 24,000 = 118 beats.
    const auto fitting = (double) (capacity - std::llround (sampleRate)) / (sampleRate * secondsPerBeat) + lengthEpsilon;
    // In list order, the last length not above fitting wins, which for an ascending list is the
    // longest. If none fits, the first offered length stays; with nothing offered, the own length
    // is used.
    auto longestFitting = offered.isEmpty() ? ownLength : offered.lengths[0];
    for (const auto length : offered)
        if (length <= fitting)
            longestFitting = length;

    // The tape's own length joins the list, in its place, when it is none of the offered ones:
    // the tape was made in another metre.
    const auto isOffered = std::any_of (offered.begin(), offered.end(), [ownLength] (double length)
                                        { return std::abs (length - ownLength) <= sameLength; });
    const auto insertOwn = ! isOffered && ownLength > 0.0;
    // One more slot than the offered lengths, for the own length.
    std::array<double, CaptureLengths::capacity + 1> list {};
    int count = 0;
    int extra = -1;
    for (const auto length : offered)
    {
        // The own length goes before the first longer offered one: offered 4, 8 and 16 with an own
        // length of 6 give 4, 6, 8, 16 with extra at 1. If none is longer, it is appended below.
        if (insertOwn && extra < 0 && length > ownLength)
            list[(std::size_t) (extra = count++)] = ownLength;
        list[(std::size_t) count++] = length;
    }
    if (insertOwn && extra < 0)
        list[(std::size_t) (extra = count++)] = ownLength;

    // The items are made again only when the lengths or their texts would differ.
    const auto sameItems = count == (int) lengths.size() && extra == shownExtra && juce::exactlyEqual (barBeats, shownBarBeats)
                           && std::equal (lengths.begin(), lengths.end(), list.begin());
    if (! sameItems)
    {
        lengths.assign (list.begin(), list.begin() + count);
        shownExtra = extra;
        shownBarBeats = barBeats;
        lengthTexts.clearQuick();
        for (int i = 0; i < count; ++i)
        {
            const auto length = list[(std::size_t) i];
            // The odd length is shown in beats. Lengths of a bar or more are shown as whole bars,
            // so with 4-beat bars 8 shows as "2". Shorter lengths are shown as a fraction of a
            // bar.
            if (i == extra)
                lengthTexts.add (formatBeats (length));
            else if (length >= barBeats - lengthEpsilon)
                lengthTexts.add (juce::String ((juce::int64) std::llround (length / barBeats)));
            else
                lengthTexts.add (formatBarFraction (length));
        }
        lengthSelector.setItems (lengthTexts);
        // Before the first prepare nothing is offered, and the own length is no odd one out.
        if (extra >= 0 && ! offered.isEmpty())
            lengthSelector.setItemTooltip (extra, lengthTexts[extra].upToFirstOccurrenceOf (" ", false, false)
                                                      + " beats, made in another time signature");
    }

    int selected = -1;
    for (int i = 0; i < count; ++i)
    {
        // Lengths longer than the longest fitting one stay listed but are disabled. The item
        // matching the own length is selected, or none (-1) when nothing matches.
        lengthSelector.setItemEnabled (i, list[(std::size_t) i] <= longestFitting + lengthEpsilon);
        if (std::abs (list[(std::size_t) i] - ownLength) <= sameLength)
            selected = i;
    }
    lengthSelector.setSelected (selected);

    // An out-of-range tape shows bus 0 and forward.
    outSelector.setSelected (record != nullptr ? record->controls.bus.load() : 0);
    directionSelector.setSelected (record != nullptr && record->controls.reverse.load() ? 1 : 0);

    refreshActionSelectors();
}

void LoopPanel::refreshActionSelectors()
{
    // Stays default-constructed for an out-of-range tape.
    ActionRouter::ActionChoices shown;
    if (isTapeIndex (tape))
        shown = processor.getActionRouter().effectiveChoices (tape);
    stopSelector.setSelected (shown.closeNow ? stopAtThePress : 1 - stopAtThePress);
    thenSelector.setSelected (shown.endInOverdub ? thenKeepOverdubbing : 1 - thenKeepOverdubbing);
    mergeSelector.setSelected (shown.mergeRepeat ? mergeRepeatToFill : 1 - mergeRepeatToFill);

    // A tape that follows its group shows the group's choices, not to be changed here.
    const auto editable = group() == nullptr || processor.getModel().tapeSettings[(std::size_t) tape].actionOverride;
    for (auto* selector : { &stopSelector, &thenSelector, &mergeSelector })
    {
        selector->setEnabled (editable);
        selector->setAlpha (editable ? 1.0f : followingGroupAlpha);
    }
}

void LoopPanel::refreshThresholdRows()
{
    const auto* inGroup = group();
    const auto own = ownsSettings() && processor.getModel().tapeSettings[(std::size_t) tape].thresholdOverride;
    // Worked out before the visibilities change: the group toggle row and the slider row each add
    // a row, so any change in them needs a new layout.
    const auto relayout = overrideGroupToggle.isVisible() != (inGroup != nullptr) || thresholdSlider.isVisible() != own;

    // In a group, the group's label takes the output selector's place, in the same bounds.
    outSelector.setVisible (inGroup == nullptr);
    groupLabel.setVisible (inGroup != nullptr);

    const auto actionOverride = ownsSettings() && processor.getModel().tapeSettings[(std::size_t) tape].actionOverride;
    overrideGroupToggle.setVisible (inGroup != nullptr);
    overrideGroupToggle.setToggleState (actionOverride, juce::dontSendNotification);

    // The toggle's text and tooltip name the threshold the tape would replace: the group's when
    // the group overrides, otherwise the global one.
    const auto groupOverrides = inGroup != nullptr && inGroup->thresholdOverride;
    if (inGroup != nullptr)
        groupLabel.setText (juce::String::fromUTF8 ("Group\xe2\x80\x99s: ") + inGroup->name + juce::String::fromUTF8 (" \xc2\xb7 ")
                                + busLabel (inGroup->bus),
                            juce::dontSendNotification);
    const juce::String toggleText (groupOverrides ? "Override group" : "Override global");
    if (thresholdOverrideToggle.getButtonText() != toggleText)
        thresholdOverrideToggle.setButtonText (toggleText);
    thresholdOverrideToggle.setTooltip (groupOverrides ? "Off: the group's threshold" : "Off: the global threshold (Settings)");

    thresholdOverrideToggle.setToggleState (own, juce::dontSendNotification);
    thresholdSlider.setVisible (own);
    thresholdValueLabel.setVisible (! own);

    // With its own threshold the tape shows that; otherwise groupThresholdDb works it out from the
    // group index, which is -1 without a group, and the global value.
    const auto inForce = own ? processor.getModel().tapeSettings[(std::size_t) tape].thresholdDb
                             : GroupSettings::groupThresholdDb (processor.getModel().groups, groupIndex(), globalThresholdDb());
    thresholdValueLabel.setText (thresholdText (inForce), juce::dontSendNotification);

    // A value changed elsewhere shows, but never under the user's hand.
    if (own && ! thresholdSlider.isMouseButtonDown())
        thresholdSlider.setValue (inForce, juce::dontSendNotification);

    // Lays the rows out again, shifting the rows below the one that appeared or vanished.
    if (relayout)
        resized();
}

//==============================================================================
void LoopPanel::resized()
{
    GlassPanel::resized();

    // The glass stays at least 32 pixels each way, whatever the panel's size.
    const auto glassWidth = std::max (getWidth() - 2 * margin, 32);
    const auto glassHeight = std::max (getHeight() - 2 * margin, 32);
    const auto width = glassWidth - 2 * innerMargin;
    const auto height = glassHeight - 2 * innerMargin;
    const auto left = margin + innerMargin;
    const auto top = margin + innerMargin;

    const auto closeWidth = std::min (width, rowHeight);
    const auto titleHeight = std::min (height, rowHeight);
    closeButton.setBounds (left + width - closeWidth, top, closeWidth, titleHeight);
    // The close button sits at the right of the title line, and the name takes the rest minus a
    // gap: width 368 gives a 332-pixel name. Too narrow a width gives the name 0.
    nameLabel.setBounds (left, top, width - closeWidth < titleGap + 1 ? 0 : width - closeWidth - titleGap, titleHeight);

    const auto rest = height - titleHeight;
    const auto gap = std::min (rest, titleGap);
    // Everything under the title and its gap goes to the scrolling area, and layoutContent lays
    // the content out at the width it is given.
    layoutScrollingContent (scrolling, { left, top + titleHeight + gap, width, rest - gap }, [this] (int contentWidth)
                            { return layoutContent (contentWidth); });
}

int LoopPanel::layoutContent (int width)
{
    // Caption width is capped at 104 and controls take the rest: width 352 gives 104 and 248.
    const auto caption = std::min (width, captionWidth);
    const auto control = width - caption;
    const auto row = [caption, control] (juce::Label& label, juce::Component& component, int y)
    {
        label.setBounds (0, y, caption, rowHeight);
        component.setBounds (caption, y, control, rowHeight);
    };

    // Only the width is set here; the height is kept as it is.
    scrolling.content.setSize (width, scrolling.content.getHeight());
    waveform.setBounds (0, 0, width, waveformHeight);
    row (colourLabel, colourSwatches, colourRowY);
    playbackHeading = { 0, playbackHeadingY, width, headingHeight };
    row (feedbackLabel, feedbackSlider, feedbackRowY);
    row (inputLabel, inputSlider, feedbackRowY + rowStep);

    const auto outputY = feedbackRowY + 2 * rowStep;
    const auto mute = std::min (control, muteWidth);
    outputLabel.setBounds (0, outputY, caption, rowHeight);
    muteButton.setBounds (caption + control - mute, outputY, mute, rowHeight);
    // The mute button takes the right end of the output row, and the slider the rest less a gap: a
    // 248 control gives 64 for mute and 176 for the slider.
    outputSlider.setBounds (caption, outputY, control - mute < titleGap + 1 ? 0 : control - mute - titleGap, rowHeight);

    row (lengthLabel, lengthSelector, lengthRowY);
    row (outLabel, outSelector, lengthRowY + rowStep);
    // Shares the output selector's place; refreshThresholdRows shows only one of them.
    groupLabel.setBounds (outSelector.getBounds());
    row (directionLabel, directionSelector, lengthRowY + 2 * rowStep);
    row (phaseLabel, phaseControl, lengthRowY + 3 * rowStep);
    actionHeading = { 0, actionHeadingY, width, headingHeight };

    const auto below = layoutActionRows (width, caption, control);
    const auto buttonsY = below + buttonsRowGap;
    const auto eject = std::min (width, actionButtonWidth);
    ejectButton.setBounds (width - eject, buttonsY, eject, rowHeight);
    // Eject sits at the right, and strip to its left after a gap: width 352 puts eject at 264 to
    // 352 and strip at 166 to 254.
    const auto stripRight = width - eject - std::min (width - eject, actionButtonGap);
    const auto strip = std::min (stripRight, actionButtonWidth);
    stripButton.setBounds (stripRight - strip, buttonsY, strip, rowHeight);
    // The content's height: with no group and no own threshold the action rows end at 578, the
    // buttons sit at 584, and the result is 616.
    return buttonsY + rowHeight + belowButtons;
}

int LoopPanel::layoutActionRows (int width, int caption, int control)
{
    // Action rows start at 434; the group toggle, when shown, pushes them all down one row.
    auto y = actionRowsY;
    if (overrideGroupToggle.isVisible())
    {
        overrideGroupToggle.setBounds (0, y, width, rowHeight);
        y += rowStep;
    }

    const auto row = [caption, control] (juce::Label& label, juce::Component& component, int rowY)
    {
        label.setBounds (0, rowY, caption, rowHeight);
        component.setBounds (caption, rowY, control, rowHeight);
    };
    row (stopLabel, stopSelector, y);
    row (thenLabel, thenSelector, y + rowStep);
    row (mergeLabel, mergeSelector, y + 2 * rowStep);

    // The arm threshold row follows the three selectors, and the slider gets its own row under it
    // only when the tape has its own threshold.
    const auto thresholdY = y + 3 * rowStep;
    const auto toggle = std::min (control, thresholdToggleWidth);
    armThresholdLabel.setBounds (0, thresholdY, caption, rowHeight);
    thresholdOverrideToggle.setBounds (caption, thresholdY, toggle, rowHeight);
    thresholdValueLabel.setBounds (caption + toggle + titleGap, thresholdY, std::max (control - toggle - titleGap, 0), rowHeight);

    y += 4 * rowStep;
    if (thresholdSlider.isVisible())
    {
        thresholdSlider.setBounds (captionWidth, y, std::max (width - captionWidth, 0), rowHeight);
        y += rowStep;
    }
    return y;
}

//==============================================================================
// What the controls change.

void LoopPanel::lengthPicked (int item)
{
    // Items were built from lengths, so an item index is an index into lengths; -1 and stale
    // indices are ignored.
    if (item < 0 || item >= (int) lengths.size())
        return;
    static_cast<void> (processor.getActionRouter().setTapeParameter (tapeNumber(), "Length", (float) lengths[(std::size_t) item]));
}

void LoopPanel::outPicked (int item)
{
    if (! ownsSettings())
        return;
    // The bus is clamped to the existing buses and written to the model, then applied to the
    // tapes.
    processor.getModel().tapeSettings[(std::size_t) tape].bus = juce::jlimit (0, KorvalAudioProcessor::numOutputBuses - 1, item);
    applyGroupSettings();
}

void LoopPanel::directionPicked (int item)
{
    // The item index is the reverse flag: 0 is forward, 1 is reverse.
    static_cast<void> (processor.getActionRouter().setTapeParameter (tapeNumber(), "Reverse", (float) item));
}

void LoopPanel::colourPicked (int colour)
{
    if (! ownsSettings())
        return;
    // Clamped to the palette's colours.
    processor.getModel().tapeSettings[(std::size_t) tape].colour = juce::jlimit (0, TapeGroups::numColours - 1, colour);
}

void LoopPanel::actionChoicePicked()
{
    if (! ownsSettings())
        return;
    auto& settings = processor.getModel().tapeSettings[(std::size_t) tape];
    // All three choices are written from the selectors, whichever one changed.
    settings.closeNow = stopSelector.getSelected() == stopAtThePress;
    settings.endInOverdub = thenSelector.getSelected() == thenKeepOverdubbing;
    settings.mergeRepeat = mergeSelector.getSelected() == mergeRepeatToFill;
}

void LoopPanel::overrideGroupClicked()
{
    if (! ownsSettings())
        return;
    auto& settings = processor.getModel().tapeSettings[(std::size_t) tape];
    const auto on = overrideGroupToggle.getToggleState();
    // Taking over starts from what the tape did until now: its group's choices.
    if (on && ! settings.actionOverride)
        if (const auto* inGroup = group())
        {
            settings.closeNow = inGroup->closeNow;
            settings.endInOverdub = inGroup->endInOverdub;
            settings.mergeRepeat = inGroup->mergeRepeat;
        }
    settings.actionOverride = on;
    // Re-reads the choices and enables or dims the selectors to match the new override state.
    refreshSelectors();
}

void LoopPanel::thresholdOverrideClicked()
{
    if (ownsSettings())
    {
        auto& settings = processor.getModel().tapeSettings[(std::size_t) tape];
        const auto on = thresholdOverrideToggle.getToggleState();
        // A click that leaves the state as it is changes nothing in the model.
        if (on != settings.thresholdOverride)
        {
            // Taking over starts from the threshold that was in force.
            if (on)
                settings.thresholdDb = GroupSettings::groupThresholdDb (processor.getModel().groups, groupIndex(), globalThresholdDb());
            settings.thresholdOverride = on;
            applyGroupSettings();
        }
    }
    // Runs in every case, so the toggle and rows show the model's state again even when nothing
    // was written.
    refreshThresholdRows();
}

void LoopPanel::thresholdMoved()
{
    if (! ownsSettings())
        return;
    // Stored in single precision, as the model keeps thresholds.
    processor.getModel().tapeSettings[(std::size_t) tape].thresholdDb = (float) thresholdSlider.getValue();
    applyGroupSettings();
}

void LoopPanel::stripClicked()
{
    sendLoopCommand (processor.getActionRouter(), tape, LoopCommand::Type::strip);
}
