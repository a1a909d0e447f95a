// What a tape face draws, sampled in snapshots at known points, and how it writes a length.

#include "support/CaseNames.h"
#include "ui/UiTestSupport.h"
#include "ui/look/Palette.h"
#include "ui/tapes/TapeFaceStage.h"

#include <gtest/gtest.h>

using facetest::Rig;
using facetest::Stage;
using facetest::SteppedClock;

namespace
{
// Vertical extent of the state tag in face units; the tag test samples 0.6 units inside each edge
// so that it reads the two ends of the gradient and not the tag's border.
constexpr float tagTop = 97.901f;
constexpr float tagBottom = 113.901f;

/** A face over a prepared processor that runs no blocks: what it polls is staged. */
class PaintedFace : public uitest::WithLook
{
protected:
    // Replaces any earlier face, so whatever was staged before the call is what this first refresh
    // polls; the bounds are the face's full size, so a rendered pixel maps straight back to a face
    // unit.
    LoopTape& makeFace()
    {
        face = std::make_unique<LoopTape> (processor, 0, clock.environment());
        face->setBounds (0, 0, LoopTape::faceWidth, LoopTape::faceHeight);
        face->refresh();
        return *face;
    }

    /** The face at density 2, and a pixel of it at a position in face units. */
    juce::Image shot() { return uitest::render (*face, 2.0f); }
    // Scales by 2 to match the density of shot(), and truncation picks the pixel that holds the
    // point: (23, 98.501) reads pixel (46, 197).
    static juce::Colour at (const juce::Image& image, float x, float y) { return image.getPixelAt ((int) (x * 2.0f), (int) (y * 2.0f)); }

    /** The most saturated pixel within a unit of a point: where a coloured stroke lies. */
    static juce::Colour mostSaturatedNear (const juce::Image& image, float x, float y)
    {
        // Scans a 5 by 5 pixel window (±2 pixels at density 2, about a face unit each way)
        // starting from the centre pixel; the strict comparison keeps the earliest of equally
        // saturated pixels, so a flat area returns the centre.
        auto best = at (image, x, y);
        for (int dx = -2; dx <= 2; ++dx)
            for (int dy = -2; dy <= 2; ++dy)
            {
                const auto c = image.getPixelAt ((int) (x * 2.0f) + dx, (int) (y * 2.0f) + dy);
                if (c.getSaturation() > best.getSaturation())
                    best = c;
            }
        return best;
    }

    // Hue wraps at 1, so the distance is taken the short way round: hues 0.95 and 0.05 are 0.1
    // apart, not 0.9.
    static float hueDistance (juce::Colour a, juce::Colour b)
    {
        const auto d = std::abs (a.getHue() - b.getHue());
        return std::min (d, 1.0f - d);
    }

    KorvalAudioProcessor processor;
    // Writes the fields the face polls straight into the processor; it is declared after the
    // processor, so it is built after it.
    Stage stage { processor };
    // The face gets this clock's environment, so advancing it moves the face's time without any
    // real waiting.
    SteppedClock clock;
    std::unique_ptr<LoopTape> face;
};
} // namespace

//==============================================================================
TEST (TapeLengths, AFractionIsOfAWholeNoteInAnyMetre)
{
    // Fractions are of a four-beat whole note: 1.5 beats is 3/8 and 3 beats is 3/4, and a length
    // far below a 256th still reads 1/256.
    const struct
    {
        double beats;
        const char* text;
    } cases[] = { { 2.0, "1/2" }, { 3.0, "3/4" }, { 1.5, "3/8" }, { 0.25, "1/16" }, { 4.0, "1/1" }, { 0.001, "1/256" } };
    for (const auto& c : cases)
        EXPECT_EQ (formatBarFraction (c.beats), juce::String (c.text)) << c.beats;
}

// Rounds to two decimals and then drops trailing zeros: 3.456 becomes 3.46, and 9.9999999 rounds
// to 10.00 and shows as 10.
TEST (TapeLengths, BeatsShowAtMostTwoDecimalsWithoutTrailingZeros)
{
    const struct
    {
        double beats;
        const char* text;
    } cases[] = { { 6.5, "6.5 bt" }, { 10.0, "10 bt" }, { 0.25, "0.25 bt" }, { 9.9999999, "10 bt" }, { 3.456, "3.46 bt" }, { 2.1, "2.1 bt" } };
    for (const auto& c : cases)
        EXPECT_EQ (formatBeats (c.beats), juce::String (c.text)) << c.beats;
}

TEST (TapeLengths, InFourFourALengthThatSuitsTheBarShowsInBarsOrAFraction)
{
    // Each case stages its own length over this one prepared processor.
    Rig rig; // prepared: the recording buffer says which lengths there are
    const struct
    {
        double beats;
        const char* text;
    } cases[] = { { 8.0, "2" }, { 2.0, "1/2" }, { 6.5, "6.5 bt" }, { 10.0, "10 bt" }, { 64.0, "16" } };
    for (const auto& c : cases)
    {
        // A fresh Stage each case makes tape 0 a loop of the case's length; at four beats a bar 8
        // beats reads as 2 bars and 64 as 16, while 6.5 and 10 fit no bar or fraction and fall
        // back to beats.
        Stage { rig.processor }.state (0, TapeState::loop, c.beats);
        // Built without a clock environment, since only its text is read and nothing is painted.
        LoopTape face (rig.processor, 0);
        EXPECT_EQ (face.getLengthText(), juce::String (c.text)) << c.beats;
    }
}

//==============================================================================
struct TagCase
{
    TapeState state;
    bool running;
    // Passed as the second argument of stage.marked only when it is 0 or 1, where true means a
    // move.
    int marked; // -1 none, 0 copy, 1 move
    const char* word;
};

class FaceTag : public PaintedFace,
                public testing::WithParamInterface<TagCase>
{
};

TEST_P (FaceTag, NamesTheStateOnAGradientTagAsWideAsItsWord)
{
    const auto& c = GetParam();
    // Staged before makeFace so the face's first refresh already sees this state and running flag.
    stage.state (0, c.state).running (c.running);
    if (c.marked >= 0)
        stage.marked (0, c.marked == 1);
    auto& f = makeFace();
    EXPECT_EQ (f.getTagWord(), juce::String (c.word));

    const auto image = shot();
    // Both samples sit at x 23, near the tag's left end, so they fall on the tag whatever the
    // word's width.
    const auto top = at (image, 23.0f, tagTop + 0.6f);
    const auto bottom = at (image, 23.0f, tagBottom - 0.6f);
    // An empty word draws no tag, so the top sample is expected to be mostly transparent.
    if (juce::String (c.word).isEmpty())
    {
        EXPECT_LT (top.getAlpha(), 0x80) << "no tag: only the shadow";
        return;
    }
    EXPECT_LT (hueDistance (top, Palette::accentLight), 0.02f);
    EXPECT_LT (hueDistance (bottom, Palette::accent), 0.02f);
    EXPECT_GT (top.getBrightness(), bottom.getBrightness()) << "light at the top";

    // Its right end: 21 units past the word's width.
    const auto w = juce::GlyphArrangement::getStringWidth (juce::FontOptions (9.5f, juce::Font::bold), c.word);
    // The tag ends at 20 + w + 21 units; with a word 30 units wide that is 71, so the samples fall
    // at 69.5 inside and 72.5 outside, two units above the bottom where the darker accent lies.
    const auto inside = at (image, 20.0f + w + 21.0f - 1.5f, tagBottom - 2.0f);
    const auto outside = at (image, 20.0f + w + 21.0f + 1.5f, tagBottom - 2.0f);
    EXPECT_LT (hueDistance (inside, Palette::accent), 0.03f);
    EXPECT_GT (inside.getSaturation(), 0.3f);
    EXPECT_NE (inside.getARGB(), outside.getARGB());
}

// Each case's test name comes from its word through caseName.
INSTANTIATE_TEST_SUITE_P (States, FaceTag,
                          testing::Values (TagCase { TapeState::empty, true, -1, "" },
                                           TagCase { TapeState::armed, true, -1, "WAIT" },
                                           TagCase { TapeState::recording, true, -1, "REC" },
                                           TagCase { TapeState::closing, true, -1, "CLOSING" },
                                           TagCase { TapeState::loop, true, -1, "LOOP" },
                                           TagCase { TapeState::loop, false, -1, "STOPPED" },
                                           TagCase { TapeState::provisional, true, -1, "TEMPO" },
                                           TagCase { TapeState::loop, true, 0, "COPY" },
                                           TagCase { TapeState::loop, false, 1, "MOVE" }),
                          [] (const auto& testCase)
                          { return zarn::test::caseName (testCase.param.word); });

//==============================================================================
TEST_F (PaintedFace, TheBeltTakesTheTapesColourAndColourZeroItsOwnViolet)
{
    // Where the belt's two straight pieces cross between the reels, over the pale shell.
    const auto x = (LoopTape::leftReelX + LoopTape::rightReelX) / 2.0f;
    // The midpoint between the two reels at reel height, where the belt's straight pieces cross.
    const auto y = LoopTape::reelY;
    // Colour 0 is checked against a fixed pair of shades; other colours against their palette
    // entry darkened by 0.9 and brightened by 0.3.
    const struct
    {
        int colour;
        juce::Colour dark, light;
    } cases[] = { { 0, juce::Colour (0xff57385e), juce::Colour (0xffb68bec) },
                  { 4, juce::Colour (tapePalette[4]).darker (0.9f), juce::Colour (tapePalette[4]).brighter (0.3f) },
                  { 7, juce::Colour (tapePalette[7]).darker (0.9f), juce::Colour (tapePalette[7]).brighter (0.3f) } };
    for (const auto& c : cases)
    {
        stage.state (0, TapeState::empty).colour (0, c.colour);
        makeFace();
        // The belt is a thin stroke, so the most saturated pixel nearby is read rather than the
        // exact point, which may land on the pale shell.
        const auto pixel = mostSaturatedNear (shot(), x, y);
        // Either shade's hue is accepted, since the sample may fall on the darker or the lighter
        // part of the stroke.
        EXPECT_LT (std::min (hueDistance (pixel, c.dark), hueDistance (pixel, c.light)), 0.04f)
            << c.colour << ": " << pixel.toDisplayString (true);
        EXPECT_GT (pixel.getSaturation(), 0.25f) << c.colour;
    }
}

TEST_F (PaintedFace, TheSelectedTapeIsOutlinedInTheAccent)
{
    stage.state (0, TapeState::loop);
    auto& f = makeFace();
    // Sampled before selection so the same point is shown to be unsaturated without the outline.
    const auto plain = mostSaturatedNear (shot(), 27.0f, 160.0f);
    f.setSelected (true);
    const auto outlined = mostSaturatedNear (shot(), 27.0f, 160.0f);
    EXPECT_LT (hueDistance (outlined, Palette::accent), 0.03f) << outlined.toDisplayString (true);
    EXPECT_GT (outlined.getSaturation(), 0.3f);
    EXPECT_LT (plain.getSaturation(), 0.2f) << "the shell's edge without it";
}

TEST_F (PaintedFace, TheMarkOutlineMarchesOneUnitEvery40MillisecondsAndRepeatsEvery400)
{
    // Marked for copy and not set running, so nothing but the mark's outline should change with
    // time.
    stage.state (0, TapeState::loop).marked (0, false); // stopped: nothing else moves
    auto& f = makeFace();
    const auto first = shot();
    // 40 ms moves the dashes by one unit, so the image changes; 360 ms more brings the total to
    // 400, one whole period, so the image must match the first.
    clock.advance (40.0);
    f.refresh();
    const auto later = shot();
    clock.advance (360.0);
    f.refresh();
    const auto period = shot();

    EXPECT_FALSE (uitest::samePixels (first, later));
    EXPECT_TRUE (uitest::samePixels (first, period));
    // Only the outline moved: the middle of the face is the same.
    const juce::Rectangle<int> middle { 60, 60, 476, 300 };
    EXPECT_TRUE (uitest::samePixels (first.getClippedImage (middle), later.getClippedImage (middle)));
}

TEST_F (PaintedFace, AFaceThatDoesNotMoveDrawsTheSameReelsAndBeltAtAnyTime)
{
    // Turn the reels a little through the engine's play offset, then stop the clock.
    stage.state (0, TapeState::loop).running (true);
    auto& f = makeFace();
    // Written straight into the engine's field so the reels turn without running audio; the assert
    // below makes sure the turning snapshot really differs.
    stage.tape (0).audio.playOffset.store (0.3);
    f.refresh();
    ASSERT_NE (f.getReelAngle(), 0.0);
    const auto turning = shot();

    stage.running (false);
    f.refresh();
    const auto still = shot();
    // An arbitrary stretch of time: a face that is not running must draw the same picture
    // regardless of the clock.
    clock.advance (1234.0);
    f.refresh();
    EXPECT_TRUE (uitest::samePixels (still, shot()));
    EXPECT_FALSE (uitest::samePixels (turning, still)) << "a running face draws its turned reels and bright marks";
}
