#include "ui/tapes/LoopTape.h"

#include "params/GlobalControls.h"
#include "params/KorvalParameters.h"
#include "plugin/KorvalAudioProcessor.h"
#include "remote/MidiActions.h"
#include "ui/look/FollowingPart.h"
#include "ui/look/GlassPanel.h"
#include "ui/look/Palette.h"
#include "ui/widgets/MidiTargetMarks.h"

#include <cmath>

namespace
{
using Type = LoopCommand::Type;

constexpr float nameFontHeight = 14.0f;
constexpr int groupIndent = 10;     // the name label makes room for the group bar
constexpr double nameWidth = 158.4; // of the label in no group; rounded ties to even
constexpr int dragThreshold = 5;    // units from the press, rounded ties to even
constexpr double fastestTurnsPerSecond = 2.5;
constexpr double shortestLengthBeats = 1.0 / 64.0;

/** The tape's four momentary host parameters, by command type 0..3. */
constexpr const char* momentaryParameters[] = { "arm", "stop", "capture", "clear" };

/** The action index of the first tape action that sends this command, -1 when none does. */
int midiTargetOf (Type kind)
{
    const auto& actions = zarn::midiActions();
    for (int i = 0; i < (int) actions.size(); ++i)
        if (actions[(std::size_t) i].kind == zarn::MidiActionKind::loopAction && actions[(std::size_t) i].tapeCommand == kind)
            return i;
    return -1;
}

bool isTapeIndex (int tapeIndex)
{
    return tapeIndex >= 0 && tapeIndex < numTapes;
}

bool holdsLoop (TapeState s)
{
    return s == TapeState::loop;
}
} // namespace

//==============================================================================
/** The turning middle of a face - its reels, the belt's marks and the play dot - as an opaque
    component at whole pixels over the face, in the face's parent and without a transform. The
    framework then draws nothing beneath it: not the window's background, not the grid's cell,
    and the face leaves that area to it. A turning face thereby costs, on each frame, its moving
    parts and one copy of its still parts, where it would otherwise cost every layer under them
    too. It draws what the face draws there, takes no mouse (the face beneath does) and shows
    only while the face turns on screen. */
class LoopTape::TurningPart final : public FollowingPart
{
public:
    explicit TurningPart (LoopTape& faceToCover) : FollowingPart (faceToCover), face (faceToCover) {}

    /** Follows the face: its parent, its place and size on the parent, whether it turns. */
    void update()
    {
        auto* parent = face.getParentComponent();
        const auto transform = face.getTransform();
        const auto opaque = opaqueArea();
        const bool placeable = parent != nullptr && face.isVisible() && face.animating && ! opaque.isEmpty()
                               && juce::exactlyEqual (transform.mat01, 0.0f) && juce::exactlyEqual (transform.mat10, 0.0f)
                               && transform.mat00 > 0.0f && transform.mat11 > 0.0f;
        // The turning middle on whole pixels: inside the cassette's opaque part, and clear of
        // the keys and the caret but for pixels where they draw nothing.
        const auto bounds = placeable ? face.turningArea().toFloat().transformedBy (transform).getSmallestIntegerContainer()
                                      : juce::Rectangle<int>();
        if (bounds.isEmpty() || ! opaque.transformedBy (transform).getLargestIntegerWithin().contains (bounds))
        {
            setVisible (false);
            return;
        }
        if (getParentComponent() != parent)
            parent->addChildComponent (this);
        setBounds (bounds);
        setVisible (true);
    }

    void paint (juce::Graphics& g) override
    {
        g.addTransform (face.getTransform().translated ((float) -getX(), (float) -getY()));
        face.drawFace (g, getBounds().toFloat().transformedBy (face.getTransform().inverted()), FaceRegion::turningPart);
    }

private:
    void follow() override { update(); }

    LoopTape& face;
};

//==============================================================================
LoopTape::LoopTape (KorvalAudioProcessor& processorToUse, int tapeIndex, FaceEnvironment environmentToUse)
    : processor (processorToUse),
      tape (tapeIndex),
      environment (std::move (environmentToUse)),
      nameLabel (processorToUse, tapeIndex, nameFontHeight),
      armKey ("ARM", Type::startRecord, KeyStyle::upright, "Arm: start recording a take", environment),
      stopKey ("STOP", Type::stopRecord, KeyStyle::upright, "Stop: end recording a take", environment),
      captureKey ("CAP", Type::capture, KeyStyle::upright, "Capture: retrospectively capture a window of what recently played", environment),
      clearKey ("CLR", Type::clear, KeyStyle::upright, "Clear: empty the loop", environment),
      reverseKey ("RVRS", Type::reverse, KeyStyle::upright, "Reverse: play backwards (again: forwards, back on the grid)", environment),
      copyKey ("CPY", Type::copy, KeyStyle::turned, "Copy: mark this loop for copy", environment),
      moveKey ("MV", Type::move, KeyStyle::turned, "Move: mark this loop for move", environment),
      pasteKey ("PST", Type::paste, KeyStyle::turned, "Paste: paste the marked loop here", environment),
      mergeKey ("MRG", Type::merge, KeyStyle::turned, "Merge: add the marked loop to this one", environment),
      keys { &armKey, &stopKey, &captureKey, &clearKey, &reverseKey, &copyKey, &moveKey, &pasteKey, &mergeKey }
{
    addAndMakeVisible (nameLabel);
    for (auto* key : keys)
    {
        markMidiTarget (*key, midiTargetOf (key->getKind()), tape);
        key->onClick = [this, key]
        { pressKey (*key); };
        addAndMakeVisible (*key);
    }
    caret.onClick = [this]
    {
        if (onSettingsClicked)
            onSettingsClicked (tape);
    };
    addAndMakeVisible (caret);
    turningPart = std::make_unique<TurningPart> (*this);
    refresh();
}

LoopTape::~LoopTape()
{
    // A face can go mid-scratch (the strip rebuilds, the window closes): the tape must not stay
    // held where the scratch left it.
    if (isScratching())
        endScratch();
}

const juce::Component* LoopTape::getTurningPart() const noexcept
{
    return turningPart != nullptr && turningPart->isVisible() ? turningPart.get() : nullptr;
}

TapeKey& LoopTape::getKey (LoopCommand::Type kind)
{
    for (auto* key : keys)
        if (key->getKind() == kind)
            return *key;
    jassertfalse; // ResetPhase and Strip have no key
    return armKey;
}

void LoopTape::setSelected (bool shouldBeSelected)
{
    selected = shouldBeSelected;
    caret.setToggleState (shouldBeSelected, juce::dontSendNotification);
    repaint();
}

//==============================================================================
void LoopTape::refresh()
{
    // A release can be missed (the pointer let go outside any window of ours): without a button
    // held there is no scratch, whatever the last event said.
    if (isScratching() && ! environment.mouseButtonHeld())
        endScratch();

    auto& model = processor.getModel();
    const auto& record = processor.getTapes()[(std::size_t) juce::jlimit (0, numTapes - 1, tape)];

    // 1. Colours.
    const auto ownColour = juce::jlimit (0, 11, (int) model.tapeSettings[(std::size_t) juce::jlimit (0, numTapes - 1, tape)].colour);
    juce::uint32 newGroupColour = 0;
    for (const auto& group : model.groups.groups)
        if (isTapeIndex (tape) && (group.tapes & (1u << tape)) != 0)
        {
            newGroupColour = tapePalette[(std::size_t) juce::jlimit (0, 11, (int) group.colour)];
            break;
        }
    if (ownColour != colourIndex)
    {
        colourIndex = ownColour;
        repaint();
    }
    if (newGroupColour != groupColour)
    {
        groupColour = newGroupColour;
        resized();
        repaint();
    }

    // 2. The name.
    nameLabel.refreshText();

    // 3. What the engine and the model say now.
    const auto newState = record.audio.state.load();
    const auto newLength = record.controls.lengthBeats.load();
    const auto newReversed = record.controls.reverse.load();
    const auto& meter = processor.getMeter();
    const auto newBeatsPerBar = meter.beatsPerBar.load();
    const auto newCompound = meter.compound.load();
    const auto markedTape = model.clipboard.tape;
    const auto newMarked = markedTape == tape;
    const auto newMoveMarked = newMarked && model.clipboard.move;
    const auto& transport = processor.getTransport().state;
    const bool running = transport.playing.load()
                         && (transport.hostPlaying.load() || processor.getGlobalControls().freeRunWhenStopped.load());

    // 4. Whether the reels turn.
    const bool newAnimating = running
                              && (newState == TapeState::recording || newState == TapeState::closing || newState == TapeState::loop
                                  || newState == TapeState::provisional);

    // 5. Lamps.
    armKey.setLit (newState == TapeState::armed || newState == TapeState::recording || newState == TapeState::closing);
    stopKey.setLit (newState == TapeState::closing);
    reverseKey.setLit (newReversed);
    copyKey.setLit (newMarked && ! newMoveMarked);
    moveKey.setLit (newMoveMarked);

    // 6. Which of the paired side keys show.
    const bool anotherMarked = markedTape >= 0 && ! newMarked;
    const bool copyVisible = newMarked || (markedTape < 0 && holdsLoop (newState));
    copyKey.setVisible (copyVisible);
    moveKey.setVisible (copyVisible);
    pasteKey.setVisible (anotherMarked && (newState == TapeState::empty || holdsLoop (newState)));
    mergeKey.setVisible (anotherMarked && holdsLoop (newState));

    // 7. Whether anything the face draws changed.
    const bool changed = newState != state || ! juce::exactlyEqual (newLength, lengthBeats) || ! juce::exactlyEqual (newBeatsPerBar, beatsPerBar) || newCompound != compound
                         || newAnimating != animating || newReversed != reversed || newMarked != marked
                         || newMoveMarked != moveMarked;
    const bool startsOrStopsTurning = newAnimating != animating;
    state = newState;
    lengthBeats = newLength;
    beatsPerBar = newBeatsPerBar;
    compound = newCompound;
    animating = newAnimating;
    if (startsOrStopsTurning && turningPart != nullptr)
        turningPart->update();
    reversed = newReversed;
    marked = newMarked;
    moveMarked = newMoveMarked;

    // 8. and 9. Where the tape's head stands: the clock plus the engine's offset for this tape.
    const double playOffset = state == TapeState::loop ? record.audio.playOffset.load() : 0.0;
    const double clockBeats = meter.beatAt (environment.nowMs());

    // 10. The reels and the play dot follow the clock only while it runs.
    if (animating)
    {
        const double direction = reversed ? -1.0 : 1.0;
        reelAngle += direction * turnRate() * ((clockBeats - lastClockBeats) + (playOffset - lastPlayOffset));
        lastClockBeats = clockBeats;
        if (state == TapeState::loop && lengthBeats > 0.0)
        {
            const double x = reversed ? record.audio.playPosition.load()
                                      : (clockBeats + playOffset - record.audio.loopStartBeat.load()) / lengthBeats;
            playPhase = x - std::floor (x);
        }
    }
    else
    {
        lastClockBeats = clockBeats;
    }

    // 11.
    lastPlayOffset = playOffset;
    if (state == TapeState::empty)
        playPhase = 0.0;

    // 12. A change draws the face again; otherwise only what moves: the reels, marks and dot of
    // a turning face, the marching outline of a marked one.
    if (changed)
    {
        repaint();
    }
    else
    {
        if (animating && getTurningPart() != nullptr)
            GlassPanel::repaintUnlessCovered (*turningPart, turningPart->getLocalBounds());
        else if (animating)
            GlassPanel::repaintUnlessCovered (*this, turningArea());
        if (marked)
            for (const auto& strip : markOutlineArea())
                repaint (strip);
    }
}

double LoopTape::turnRate() const noexcept
{
    const auto tempo = processor.getBlockClock().tempo.load();
    const auto capByTempo = fastestTurnsPerSecond * 60.0 / (0.5 * std::max (tempo, 1.0));
    return std::min (capByTempo, std::sqrt (4.0 / std::max (lengthBeats, shortestLengthBeats)));
}

//==============================================================================
void LoopTape::pressKey (TapeKey& key)
{
    key.holdIn();

    const auto kind = key.getKind();
    const auto kindNumber = (int) kind;
    if (kindNumber >= 0 && kindNumber < TapeAction::count && isTapeIndex (tape))
    {
        // The host sees the pulse it would record; the slot keeps the mirror from running the
        // command a second time when the host plays it back.
        auto* parameter = processor.getParameterState().getParameter (
            KorvalParameters::tapeParameterId (tape, momentaryParameters[kindNumber]));
        if (parameter != nullptr)
            pulseMomentaryParameter (processor.getTapeActions()[(std::size_t) tape][(std::size_t) kindNumber], *parameter,
                                     processor.getTapeEngine().blockDurationMs());
    }

    auto& router = processor.getActionRouter();
    LoopCommand command;
    command.type = kind;
    command.tapeNumber = router.tapeNumberOf (tape);
    const auto result = router.applyLoopCommand (command);
    if (result == CommandResult::done && router.onLoopAction)
        router.onLoopAction (command, result);
}

//==============================================================================
void LoopTape::resized()
{
    armKey.setBounds (39, 9, 34, 16);
    stopKey.setBounds (77, 9, 40, 16);
    captureKey.setBounds (121, 9, 34, 16);
    clearKey.setBounds (241, 9, 34, 16);
    reverseKey.setBounds (clearKey.getX() - 44, 9, 40, 16);
    copyKey.setBounds (9, 122, 16, 34);
    pasteKey.setBounds (9, 122, 16, 34);
    moveKey.setBounds (9, 160, 16, 34);
    mergeKey.setBounds (9, 160, 16, 34);

    const int indent = groupColour != 0 ? groupIndent : 0;
    nameLabel.setBounds (27 + indent, 204, (int) std::nearbyint (nameWidth - indent), 22);
    caret.setBounds (263, 84, 22, 44);
}

//==============================================================================
int LoopTape::reelAt (juce::Point<float> position) noexcept
{
    if (position.getDistanceFrom ({ leftReelX, reelY }) <= reelRadius)
        return 0;
    if (position.getDistanceFrom ({ rightReelX, reelY }) <= reelRadius)
        return 1;
    return -1;
}

float LoopTape::angleAround (int reel, juce::Point<float> position) noexcept
{
    // Clockwise from twelve o'clock.
    const auto cx = reel == 0 ? leftReelX : rightReelX;
    return std::atan2 (position.x - cx, reelY - position.y);
}

void LoopTape::mouseMove (const juce::MouseEvent& e)
{
    const bool overReel = state == TapeState::loop && reelAt (e.position) >= 0;
    setMouseCursor (overReel ? juce::MouseCursor::DraggingHandCursor : juce::MouseCursor::NormalCursor);
}

void LoopTape::mouseDown (const juce::MouseEvent& e)
{
    const auto reel = state == TapeState::loop ? reelAt (e.position) : -1;
    if (reel < 0 || ! isTapeIndex (tape))
    {
        scratchReel = -1;
        return;
    }

    scratchReel = reel;
    scratchLastAngle = angleAround (reel, e.position);
    scratchTurns = 0.0;
    scratchScale = turnRate();
    auto& controls = processor.getTapes()[(std::size_t) tape].controls;
    controls.scratchBeats.exchange (0.0);
    controls.scratching.exchange (true);
}

void LoopTape::mouseDrag (const juce::MouseEvent& e)
{
    if (isScratching())
    {
        constexpr auto twoPi = juce::MathConstants<double>::twoPi;
        const auto a = angleAround (scratchReel, e.position);
        auto d = (double) a - (double) scratchLastAngle;
        d -= twoPi * std::floor (d / twoPi + 0.5); // crossing six o'clock is not a turn
        scratchLastAngle = a;
        scratchTurns += d / twoPi;
        const auto beats = scratchTurns / (0.5 * scratchScale);
        processor.getTapes()[(std::size_t) tape].controls.scratchBeats.exchange (reversed ? -beats : beats);
        return;
    }

    if (! dragging)
    {
        if (std::nearbyint (e.position.getDistanceFrom (e.mouseDownPosition)) < dragThreshold)
            return;
        dragging = true;
        if (onDragStart)
            onDragStart (*this, e);
    }
    if (onDrag)
        onDrag (*this, e);
}

void LoopTape::mouseUp (const juce::MouseEvent& e)
{
    if (isScratching())
    {
        endScratch();
        return;
    }
    if (dragging)
    {
        dragging = false;
        if (onDragEnd)
            onDragEnd (*this, e);
    }
}

void LoopTape::endScratch()
{
    // The engine plays on from where the scratch left the tape; the position keeps its value.
    scratchReel = -1;
    if (isTapeIndex (tape))
        processor.getTapes()[(std::size_t) tape].controls.scratching.exchange (false);
}
