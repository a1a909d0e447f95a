// The tape face's polling, reels, scratching and face drags, in face units.

#include "support/CaseNames.h"
#include "ui/UiTestSupport.h"
#include "ui/look/Palette.h"
#include "ui/tapes/TapeFaceStage.h"

#include <gtest/gtest.h>

#include <cmath>

using facetest::mouseAt;
using facetest::Rig;
using facetest::Stage;
using facetest::SteppedClock;
using Type = LoopCommand::Type;

namespace
{
// Reel centres in face units, used as press targets and as centres for around().
const juce::Point<float> leftReel { LoopTape::leftReelX, LoopTape::reelY };
const juce::Point<float> rightReel { LoopTape::rightReelX, LoopTape::reelY };

/** A point at a clockwise angle from twelve o'clock around a reel centre. */
juce::Point<float> around (juce::Point<float> centre, double turns, float radius = 30.0f)
{
    // Turns become radians; x uses sin and y minus cos because y grows downward, so 0 turns is
    // twelve o'clock and 0.25 is three o'clock: half a turn at radius 30 gives centre + (0, 30).
    const auto a = (float) (turns * juce::MathConstants<double>::twoPi);
    return { centre.x + radius * std::sin (a), centre.y - radius * std::cos (a) };
}

/** A face over a processor that runs no audio: the fields it polls are staged. */
class StagedFace : public uitest::WithLook
{
protected:
    KorvalAudioProcessor processor;
    Stage stage { processor };
    SteppedClock clock;
    std::unique_ptr<LoopTape> face;

    // Unlike the painting fixture this makes the face visible and does not refresh it, so each
    // test calls refresh itself when it needs the staged state polled.
    LoopTape& makeFace (int tape = 0)
    {
        face = std::make_unique<LoopTape> (processor, tape, clock.environment());
        face->setBounds (0, 0, LoopTape::faceWidth, LoopTape::faceHeight);
        face->setVisible (true);
        return *face;
    }

    // Reads the tape's scratch flag and scratch position from its controls, the two values the
    // face writes while a reel is held.
    bool scratchFlag (int tape = 0) { return processor.getTapes()[(std::size_t) tape].controls.scratching.load(); }
    double scratchBeats (int tape = 0) { return processor.getTapes()[(std::size_t) tape].controls.scratchBeats.load(); }

    // A press is its own origin; drags and releases take the press point as origin, so distances
    // are measured from where the button went down.
    void press (juce::Point<float> at) { face->mouseDown (mouseAt (*face, at, at)); }
    void drag (juce::Point<float> at, juce::Point<float> from) { face->mouseDrag (mouseAt (*face, at, from, true)); }
    void release (juce::Point<float> at, juce::Point<float> from) { face->mouseUp (mouseAt (*face, at, from, true)); }
};
} // namespace

//==============================================================================
struct LampCase
{
    const char* name;
    TapeState state;
    int markedTape; // -1 none
    bool move;
    bool reversed;
    // lit: ARM STOP RVRS CPY MV; visible: CPY MV PST MRG
    const char* lit;
    const char* visible;
};

class FaceLamps : public StagedFace,
                  public testing::WithParamInterface<LampCase>
{
};

TEST_P (FaceLamps, LampsAndSideKeysFollowTheTapeAndTheMark)
{
    const auto& c = GetParam();
    // The chained calls stage tape 0's state and direction and mark the case's tape for copy or
    // move.
    stage.state (0, c.state).reversed (0, c.reversed).marked (c.markedTape, c.move);
    auto& f = makeFace();
    f.refresh();

    juce::String lit, visible;
    // Builds a string of one character per key so each case's expectation reads as a bit string:
    // "11000" for closing means ARM and STOP are lit.
    for (const auto kind : { Type::startRecord, Type::stopRecord, Type::reverse, Type::copy, Type::move })
        lit << (f.getKey (kind).isLit() ? "1" : "0");
    for (const auto kind : { Type::copy, Type::move, Type::paste, Type::merge })
        visible << (f.getKey (kind).isVisible() ? "1" : "0");
    EXPECT_EQ (lit, juce::String (c.lit)) << c.name;
    EXPECT_EQ (visible, juce::String (c.visible)) << c.name;
    // These five keys must be visible in every case, whatever the state or mark.
    for (const auto kind : { Type::startRecord, Type::stopRecord, Type::capture, Type::clear, Type::reverse })
        EXPECT_TRUE (f.getKey (kind).isVisible()) << c.name;
}

// When another tape is copied, a loop shows PST and MRG, an empty tape only PST, and a recording
// tape neither; a tape marked itself lights its own CPY or MV.
INSTANTIATE_TEST_SUITE_P (
    Cases, FaceLamps,
    testing::Values (LampCase { "empty", TapeState::empty, -1, false, false, "00000", "0000" },
                     LampCase { "armed", TapeState::armed, -1, false, false, "10000", "0000" },
                     LampCase { "recording", TapeState::recording, -1, false, false, "10000", "0000" },
                     LampCase { "closing", TapeState::closing, -1, false, false, "11000", "0000" },
                     LampCase { "loop, nothing marked", TapeState::loop, -1, false, true, "00100", "1100" },
                     LampCase { "loop, another copied", TapeState::loop, 1, false, false, "00000", "0011" },
                     LampCase { "empty, another copied", TapeState::empty, 1, false, false, "00000", "0010" },
                     LampCase { "recording, another copied", TapeState::recording, 1, false, false, "10000", "0000" },
                     LampCase { "itself copied", TapeState::loop, 0, false, false, "00010", "1100" },
                     LampCase { "itself moved", TapeState::loop, 0, true, false, "00001", "1100" }),
    zarn::test::NamedCases {});

struct MotionCase
{
    const char* name;
    TapeState state;
    // Staged straight into the transport and global controls before the face is built.
    bool transportPlays, hostPlays, freeRun;
    // Per the cases, a loop turns only while the transport plays and either the host plays or free
    // run is on; recording, closing and provisional turn too, armed and empty never do.
    bool animating;
};

class FaceMotion : public StagedFace,
                   public testing::WithParamInterface<MotionCase>
{
};

TEST_P (FaceMotion, ReelsTurnOnlyWhileTheClockRunsAndTheTapeHoldsSomething)
{
    const auto& c = GetParam();
    stage.state (0, c.state);
    processor.getTransport().state.playing.store (c.transportPlays);
    processor.getTransport().state.hostPlaying.store (c.hostPlays);
    processor.getGlobalControls().freeRunWhenStopped.store (c.freeRun);
    auto& f = makeFace();
    f.refresh();
    EXPECT_EQ (f.isAnimating(), c.animating) << c.name;

    // A face that stands still repaints only on a change; one that moves, on every tick.
    auto& repaints = uitest::countRepaints (f);
    for (int i = 0; i < 3; ++i)
        f.refresh();
    EXPECT_EQ (repaints.count, c.animating ? 3 : 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Cases, FaceMotion,
                          testing::Values (MotionCase { "loop, all running", TapeState::loop, true, true, false, true },
                                           MotionCase { "loop, free run", TapeState::loop, true, false, true, true },
                                           MotionCase { "loop, host stopped", TapeState::loop, true, false, false, false },
                                           MotionCase { "loop, transport stopped", TapeState::loop, false, true, true, false },
                                           MotionCase { "recording", TapeState::recording, true, true, false, true },
                                           MotionCase { "closing", TapeState::closing, true, true, false, true },
                                           MotionCase { "deciding the tempo", TapeState::provisional, true, true, false, true },
                                           MotionCase { "armed", TapeState::armed, true, true, false, false },
                                           MotionCase { "empty", TapeState::empty, true, true, false, false }),
                          zarn::test::NamedCases {});

TEST_F (StagedFace, AStillFaceRepaintsOnAChangeAndAMarkedOneOnEveryTick)
{
    stage.state (0, TapeState::loop);
    auto& f = makeFace();
    auto& repaints = uitest::countRepaints (f);

    // The face read the state when it was built, so this first refresh finds no change and
    // repaints nothing.
    f.refresh();
    EXPECT_EQ (repaints.count, 0);
    // Only the length changes, to 16 beats, which is enough for one repaint.
    stage.state (0, TapeState::loop, 16.0);
    f.refresh();
    EXPECT_EQ (repaints.count, 1) << "a new length";

    // Marked for copy: the outline marches, so each refresh repaints, giving at least one repaint
    // per refresh on top of the earlier one.
    stage.marked (0, false);
    f.refresh();
    f.refresh();
    EXPECT_GE (repaints.count, 3) << "the mark's outline marches";
}

TEST_F (StagedFace, JoiningAGroupMovesTheNameRightAndNarrowsIt)
{
    auto& f = makeFace();
    f.refresh();
    // In a group the label moves 10 px right and narrows by 10, keeping its right edge at 185;
    // leaving the group with -1 restores the original bounds.
    EXPECT_EQ (f.getNameLabel().getBounds(), juce::Rectangle<int> (27, 204, 158, 22));
    stage.grouped (0, 4);
    f.refresh();
    EXPECT_EQ (f.getNameLabel().getBounds(), juce::Rectangle<int> (37, 204, 148, 22));
    stage.grouped (0, -1);
    f.refresh();
    EXPECT_EQ (f.getNameLabel().getBounds(), juce::Rectangle<int> (27, 204, 158, 22));
}

TEST_F (StagedFace, KeysAndCaretStandWhereTheFaceSaysAndTheCaretOpensTheSettings)
{
    auto& f = makeFace();
    EXPECT_EQ (f.getKey (Type::startRecord).getBounds(), juce::Rectangle<int> (39, 9, 34, 16));
    EXPECT_EQ (f.getKey (Type::stopRecord).getBounds(), juce::Rectangle<int> (77, 9, 40, 16));
    EXPECT_EQ (f.getKey (Type::capture).getBounds(), juce::Rectangle<int> (121, 9, 34, 16));
    EXPECT_EQ (f.getKey (Type::reverse).getBounds(), juce::Rectangle<int> (197, 9, 40, 16));
    EXPECT_EQ (f.getKey (Type::clear).getBounds(), juce::Rectangle<int> (241, 9, 34, 16));
    EXPECT_EQ (f.getKey (Type::paste).getBounds(), juce::Rectangle<int> (9, 122, 16, 34));
    EXPECT_EQ (f.getKey (Type::merge).getBounds(), juce::Rectangle<int> (9, 160, 16, 34));
    EXPECT_EQ (f.getCaret().getBounds(), juce::Rectangle<int> (263, 84, 22, 44));

    // Starts at -1 so a call reporting tape 0 can be told apart from no call.
    int opened = -1;
    f.onSettingsClicked = [&] (int tape)
    { opened = tape; };
    // A click only reports the tape; the caret's toggle stays off until the face is selected, so
    // it follows selection and not its own clicks.
    f.getCaret().onClick();
    EXPECT_EQ (opened, 0);
    EXPECT_FALSE (f.getCaret().getToggleState());
    f.setSelected (true);
    EXPECT_TRUE (f.getCaret().getToggleState());

    // The chevron: in the accent while the panel is open, in ink otherwise.
    const auto chevronColour = [&]
    {
        const auto image = uitest::render (f.getCaret(), 2.0f);
        juce::Colour strongest;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > strongest.getAlpha())
                    strongest = image.getPixelAt (x, y);
        return strongest.withAlpha ((juce::uint8) 255);
    };
    EXPECT_EQ (chevronColour(), Palette::accent);
    f.setSelected (false);
    EXPECT_EQ (chevronColour(), Palette::ink);
}

//==============================================================================
// Reels against the real clock: a loop recorded and played at 120 BPM.
class FaceReels : public uitest::WithLook
{
protected:
    // Records a real loop through the rig and asserts it ended as a loop before building the face
    // over it; this face is given no bounds, since only its angles and phases are read.
    void SetUp() override
    {
        rig.recordLoop();
        ASSERT_EQ (rig.state (0), TapeState::loop);
        face = std::make_unique<LoopTape> (rig.processor, 0, clock.environment());
    }

    /** Runs the host on by some beats and refreshes the face with the clock where they end. */
    void playBeats (double beats)
    {
        // Runs from the host's current beat, then sets the face's clock to the meter's reported
        // time so the face sees the same moment the engine reached.
        rig.runToBeat (rig.host.beatAt (rig.host.timeInSamples) + beats);
        clock.now = rig.processor.getMeter().readPosition().timeMs;
        face->refresh();
    }

    // The recorded loop's length in beats, read back from the tape's controls.
    double length() { return rig.processor.getTapes()[0].controls.lengthBeats.load(); }

    Rig rig;
    SteppedClock clock;
    std::unique_ptr<LoopTape> face;
};

TEST_F (FaceReels, TurnByTheRateTimesTheBeatsForwardAndBackAndStandWhenStopped)
{
    playBeats (1.0);
    ASSERT_TRUE (face->isAnimating());
    // The reel's rate per beat: a 4-beat loop turns at 1, a 1-beat loop at 2, and a half-beat loop
    // would reach 2.83 but is capped at 2.5.
    const auto rate = std::min (2.5, std::sqrt (4.0 / length()));

    auto before = face->getReelAngle();
    playBeats (2.0);
    EXPECT_NEAR (face->getReelAngle() - before, rate * 2.0, 0.02) << "forward";

    rig.processor.getTapes()[0].controls.reverse.store (true);
    // Half a beat lets the reverse reach the engine before the angle is measured.
    playBeats (0.5); // the reverse takes effect
    before = face->getReelAngle();
    playBeats (2.0);
    EXPECT_NEAR (face->getReelAngle() - before, -rate * 2.0, 0.02) << "reversed";
    // A reversed tape's phase must equal the engine's play position, not one derived from the
    // clock.
    EXPECT_NEAR (face->getPlayPhase(), rig.processor.getTapes()[0].audio.playPosition.load(), 1.0e-9)
        << "a reversed tape's dot is where the engine hears it";

    // The host stops (free run is off): the reels and the dot stand where they are.
    rig.host.playing = false;
    // Blocks are run so the stop reaches the engine and meter before the face polls it.
    rig.runBlocks (20);
    face->refresh();
    ASSERT_FALSE (face->isAnimating());
    before = face->getReelAngle();
    const auto phase = face->getPlayPhase();
    // Both clock time and audio blocks pass, yet a stopped face with free run off must keep the
    // same angle and phase exactly.
    clock.advance (500.0);
    rig.runBlocks (20);
    face->refresh();
    EXPECT_EQ (face->getReelAngle(), before);
    EXPECT_EQ (face->getPlayPhase(), phase);
}

TEST_F (FaceReels, AForwardTapesDotFollowsTheClockThroughTheLoop)
{
    playBeats (1.0);
    const auto first = face->getPlayPhase();
    playBeats (1.0);
    // One beat moves the dot by 1/length of the loop, wrapped into 0 to 1: in a 4-beat loop a
    // first phase of 0.9 becomes 0.15.
    const auto expected = std::fmod (first + 1.0 / length(), 1.0);
    EXPECT_NEAR (face->getPlayPhase(), expected, 0.01);
    EXPECT_NEAR (face->getPlayPhase(), rig.processor.getTapes()[0].audio.playPosition.load(), 0.01)
        << "where the engine hears it";
}

//==============================================================================
TEST_F (StagedFace, APressOnAReelOfALoopScratchesAndAFullTurnMovesTheTapeByTwoOverTheRate)
{
    for (const bool reversed : { false, true })
    {
        // Each pass stages an 8-beat loop in one direction and builds a new face over it.
        stage.state (0, TapeState::loop, 8.0).reversed (0, reversed);
        auto& f = makeFace();
        f.refresh();
        // Preloaded so the press is seen to reset the position to 0.
        processor.getTapes()[0].controls.scratchBeats.store (3.0);

        // Twelve o'clock on the right reel at radius 30, the origin for every drag that follows.
        const auto start = around (rightReel, 0.0);
        press (start);
        EXPECT_TRUE (f.isScratching());
        EXPECT_TRUE (scratchFlag());
        EXPECT_EQ (scratchBeats(), 0.0);

        // Clockwise by a full turn, in steps that cross six o'clock.
        for (int step = 1; step <= 12; ++step)
            drag (around (rightReel, step / 12.0), start);
        // A full clockwise turn moves the tape by two beats over the face's scratch scale, negated
        // on a reversed tape.
        const auto expected = 2.0 / f.getScratchScale();
        EXPECT_NEAR (scratchBeats(), reversed ? -expected : expected, 1.0e-5) << reversed;

        // Back and forth across six o'clock: each step is the short way round, never a turn.
        for (const auto turns : { 1.45, 1.55, 1.45 })
            drag (around (rightReel, turns), start);
        // Each drag crosses six o'clock by only a tenth of a turn, so it is taken the short way
        // and the net travel is 1.45 turns; reading a step as the long way round would be off by a
        // whole turn.
        EXPECT_NEAR (scratchBeats(), (reversed ? -1.45 : 1.45) * expected, 1.0e-4);

        // Released off the reel at (5, 5): the scratch ends wherever the button comes up.
        release ({ 5.0f, 5.0f }, start); // off the reel
        EXPECT_FALSE (f.isScratching());
        EXPECT_FALSE (scratchFlag());
        EXPECT_NE (scratchBeats(), 0.0) << "the position keeps its last value";
    }
}

TEST_F (StagedFace, ATapeThatHoldsNoLoopDoesNotScratch)
{
    // Each state gets a fresh face; none of them holds a loop, so a press on a reel must not set
    // the scratch flag.
    for (const auto state : { TapeState::empty, TapeState::recording, TapeState::closing })
    {
        stage.state (0, state);
        auto& f = makeFace();
        f.refresh();
        press (leftReel);
        EXPECT_FALSE (f.isScratching()) << (int) state;
        EXPECT_FALSE (scratchFlag()) << (int) state;
    }
}

TEST_F (StagedFace, AScratchEndsWhenTheFaceGoesOrTheButtonIsNoLongerHeld)
{
    stage.state (0, TapeState::loop);
    makeFace().refresh();
    press (leftReel);
    ASSERT_TRUE (scratchFlag());
    // Destroying the face mid-scratch must clear the engine's flag, or the tape would stay held.
    face.reset();
    EXPECT_FALSE (scratchFlag()) << "a face destroyed mid-scratch";

    auto& f = makeFace();
    f.refresh();
    press (leftReel);
    f.refresh();
    EXPECT_TRUE (scratchFlag()) << "the button is still held";
    // The clock reports the button as up with no mouseUp delivered; the next refresh must notice
    // and end the scratch.
    clock.buttonHeld = false;
    f.refresh();
    EXPECT_FALSE (scratchFlag()) << "the release was missed";
    EXPECT_FALSE (f.isScratching());
}

TEST_F (StagedFace, AFaceDragStartsJustAboveFourAndAHalfUnits)
{
    stage.state (0, TapeState::loop);
    auto& f = makeFace();
    f.refresh();
    juce::StringArray calls;
    f.onDragStart = [&] (LoopTape&, const juce::MouseEvent&)
    { calls.add ("start"); };
    f.onDrag = [&] (LoopTape&, const juce::MouseEvent&)
    { calls.add ("drag"); };
    f.onDragEnd = [&] (LoopTape&, const juce::MouseEvent&)
    { calls.add ("end"); };

    // Pressed on the shell below the reels, so the press cannot start a scratch.
    const juce::Point<float> down { 150.0f, 180.0f }; // between the reels' reach, below them
    press (down);
    // Moves of 4 units across and 4.5 down stay within the threshold, since each is measured from
    // the press point.
    drag (down + juce::Point<float> (4.0f, 0.0f), down);
    drag (down + juce::Point<float> (0.0f, 4.5f), down);
    EXPECT_TRUE (calls.isEmpty());
    EXPECT_FALSE (f.isDragging());
    // 4.51 units crosses the threshold, so this one move fires both the start and a drag, which is
    // why the log reads start, drag, drag, end.
    drag (down + juce::Point<float> (4.51f, 0.0f), down);
    drag (down + juce::Point<float> (20.0f, 3.0f), down);
    EXPECT_TRUE (f.isDragging());
    release (down + juce::Point<float> (20.0f, 3.0f), down);
    EXPECT_EQ (calls.joinIntoString (" "), "start drag drag end");

    // A press on a reel of a looping tape scratches and never drags the face.
    calls.clear();
    // On a looping tape a press on a reel scratches, and no movement after it reaches the drag
    // callbacks.
    press (leftReel);
    drag (leftReel + juce::Point<float> (30.0f, 0.0f), leftReel);
    release (leftReel + juce::Point<float> (30.0f, 0.0f), leftReel);
    EXPECT_TRUE (calls.isEmpty());
}
