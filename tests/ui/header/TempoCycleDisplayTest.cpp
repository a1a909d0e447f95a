/*
 * Tests TempoCycleDisplay at its header size over a HeaderRig whose fake host plays 120 BPM in
 * 4/4. Layout, cursor zones, tooltips and MIDI marks are read from the component. The panel,
 * digits, beat dots, progress track, time signature and separators are checked pixel by pixel in
 * images from uitest::render or from the static paintDisplay. Drags, typed tempos and the three
 * buttons all end in the host's tempo parameter, and HostLog records what the host hears of it, so
 * each change is checked as one gesture with its values. The pixel reads use fixed coordinates, so
 * they rely on the 292 by 54 size.
 */
#include "ui/header/TempoCycleDisplay.h"
#include "remote/MidiActions.h"
#include "support/CaseNames.h"
#include "ui/UiTestSupport.h"
#include "ui/header/HeaderPointer.h"
#include "ui/header/HeaderRig.h"
#include "ui/look/EmbeddedAssets.h"
#include "ui/look/Palette.h"
#include "ui/widgets/MidiTargetMarks.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

using namespace headertest;

namespace
{
// Expected for unlit dot rings, the unfilled track and both separators.
const juce::Colour dim { 0xff7d6583 }; // plum made brighter by 0.3

/** How many pixels of a region are exactly this colour. */
int countOf (const juce::Image& image, juce::Rectangle<int> region, juce::Colour colour)
{
    // Coordinates are pixels of the rendered image, which here match the component's, and only
    // exact ARGB matches count.
    int n = 0;
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
            n += image.getPixelAt (x, y).getARGB() == colour.getARGB() ? 1 : 0;
    return n;
}

/** The text colours differ most in green: 0xe5e1e0 against mauve's 0xa787aa. */
int brightestGreen (const juce::Image& image, juce::Rectangle<int> region)
{
    // The maximum green over a region tells bright text from mauve without matching antialiased
    // colours exactly.
    int brightest = 0;
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
            brightest = std::max (brightest, (int) image.getPixelAt (x, y).getGreen());
    return brightest;
}

bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    // Every channel, alpha included, must lie within the tolerance. It is used where ring edges
    // are antialiased.
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
}

/** Runs of pixels along a row that differ from the panel fill. */
int runsAlong (const juce::Image& image, int y, int fromX, int toX)
{
    // A run starts at each pixel that differs from night after one that does not. An unlit ring
    // crossed through its centre gives two runs, a lit dot one.
    int runs = 0;
    bool inRun = false;
    for (int x = fromX; x < toX; ++x)
    {
        const auto marked = image.getPixelAt (x, y).getARGB() != Palette::night.getARGB();
        runs += marked && ! inRun ? 1 : 0;
        inRun = marked;
    }
    return runs;
}

juce::Image paintShown (const TempoCycleDisplay::Shown& shown)
{
    // Paints the static painter into a 292 by 54 image, so any Shown can be drawn without a
    // processor behind it.
    return uitest::paintImage (292, 54, [&] (juce::Graphics& g)
                               { TempoCycleDisplay::paintDisplay (g, 292, 54, shown, false, true); });
}

// The doubling and halving buttons are found by these names.
const auto timesTwo = juce::String::fromUTF8 ("\xc3\x97"
                                              "2");
const auto divideByTwo = juce::String::fromUTF8 ("\xc3\xb7"
                                                 "2");

// The five digit cells. The tempo editor covers them and 4 px more on the right.
const juce::Rectangle<int> digitArea { 6, 6, 102, 30 };
// The beat label, left of the progress track that starts at x 62.
const juce::Rectangle<int> beatLabelArea { 6, 36, 56, 12 };
} // namespace

/** The display at its header size over a prepared processor whose host plays at 120 BPM in 4/4. */
class TempoDisplay : public uitest::WithLook
{
protected:
    // The size every fixed coordinate below assumes.
    TempoDisplay() { display.setSize (292, 54); }

    // Finds a child button by name. It throws, so a missing one fails the test.
    juce::Button& button (const juce::String& name)
    {
        for (auto* child : display.getChildren())
            if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && b->getName() == name)
                return *b;
        throw std::logic_error ("no button " + name.toStdString());
    }

    /** The tempo is known: the loops follow the host's. */
    void followHost()
    {
        // tick plays blocks and runs the processor's timer between asking for the sync and reading
        // the display's state.
        display.syncHostTempo();
        rig.tick();
        display.refresh();
    }

    /** The user (or the host) has given a tempo other than the present one: the loops now run at it. */
    void setTempo (float bpm)
    {
        // Sets the parameter as a host would. tick lets the processor take the new tempo before
        // the display reads it.
        rig.hostSets ("tempo", bpm);
        rig.tick();
        display.refresh();
    }

    // Declared first, because the display, the pointer and the log all use it and members are
    // built in declaration order.
    HeaderRig rig;
    TempoCycleDisplay display { rig.processor };
    Pointer pointer { display };
    // Watches the tempo parameter for the fixture's whole life, so every test's gestures land in
    // it.
    HostLog tempoLog { rig.global ("tempo") };
};

//==============================================================================
TEST_F (TempoDisplay, LaysOutItsButtonsEditorAndDragAreaAtTheHeaderSize)
{
    // The three buttons sit right of the separator at x 197.
    EXPECT_EQ (button ("Sync").getBounds(), juce::Rectangle<int> (202, 6, 84, 19));
    EXPECT_EQ (button (timesTwo).getBounds(), juce::Rectangle<int> (202, 29, 40, 19));
    EXPECT_EQ (button (divideByTwo).getBounds(), juce::Rectangle<int> (246, 29, 40, 19));
    EXPECT_EQ (display.getTempoEditor().getBounds(), juce::Rectangle<int> (6, 6, 106, 30));
    EXPECT_FALSE (display.getTempoEditor().isVisible());

    // The resize cursor shows only over the drag area from (6, 6) to (137, 47) inclusive. One
    // pixel outside any edge, or over the buttons, it does not.
    const struct
    {
        float x, y;
        bool resize;
    } points[] = { { 6, 6, true }, { 137, 47, true }, { 5, 20, false }, { 138, 20, false }, { 60, 5, false }, { 60, 48, false }, { 250, 20, false } };
    for (const auto& p : points)
    {
        pointer.move ({ p.x, p.y });
        EXPECT_EQ (display.getMouseCursor() == juce::MouseCursor::LeftRightResizeCursor, p.resize) << p.x << ", " << p.y;
    }
}

TEST_F (TempoDisplay, ItsTooltipNamesTheDragModesItHasAndItsControlsCarryTheirMidiMarks)
{
    EXPECT_EQ (display.getTooltip(), juce::String ("Tempo: click to type, drag left/right (CTRL: fine, SHIFT: whole BPM)"));

    // Each control carries a MIDI mark for its action, with slot -1. The display itself gets only
    // its mark checked here; its tooltip was checked above.
    const struct
    {
        juce::Component& control;
        const char* action;
        const char* tooltip;
    } controls[] = {
        { display, "global.Tempo", nullptr },
        { button ("Sync"), "global.SyncHostTempo", "Sync to host's tempo" },
        { button (timesTwo), "global.TempoDouble", "Double the tempo; loops keep their audio (Ableton Link)" },
        { button (divideByTwo), "global.TempoHalve", "Halve the tempo; loops keep their audio (Ableton Link)" },
    };
    for (const auto& c : controls)
    {
        const auto mark = MidiTargetMarks::read (c.control);
        EXPECT_TRUE (mark.marked) << c.action;
        EXPECT_EQ (mark.target, zarn::findMidiAction (c.action)) << c.action;
        EXPECT_GE (mark.target, 0) << c.action;
        EXPECT_EQ (mark.slot, -1) << c.action;
        if (c.tooltip != nullptr)
        {
            EXPECT_EQ (dynamic_cast<juce::Button&> (c.control).getTooltip(), juce::String (c.tooltip));
        }
    }
}

//==============================================================================
TEST_F (TempoDisplay, APanelOfNightOutlinedInGreyOrInTheAccentWhileDragging)
{
    // Reads the interior at (120, 44) and the outline at the top, bottom and left edges.
    const auto check = [&] (juce::Colour outline)
    {
        const auto image = uitest::render (display);
        EXPECT_EQ (image.getPixelAt (120, 44).getARGB(), Palette::night.getARGB());
        EXPECT_EQ (image.getPixelAt (146, 0).getARGB(), outline.getARGB());
        EXPECT_EQ (image.getPixelAt (146, 53).getARGB(), outline.getARGB());
        EXPECT_EQ (image.getPixelAt (0, 27).getARGB(), outline.getARGB());
    };
    check (Palette::greyFaint);
    pointer.press ({ 40.0f, 20.0f });
    // 10 px is past the drag threshold, so the drag has begun and the outline turns to the accent.
    pointer.dragBy (10.0f);
    check (Palette::accent);
    pointer.releaseAt (10.0f);
    check (Palette::greyFaint);
}

TEST_F (TempoDisplay, TheDigitsReadTheTempoOverTheirGhostOrDashesInTheDimColour)
{
    EXPECT_FALSE (display.getShown().tempoKnown) << "no tempo before the host, the user or a take gives one";
    auto image = uitest::render (display);
    // Dashes in mauve, and no bright text at all.
    EXPECT_GT (countOf (image, digitArea, Palette::mauve), 20);
    EXPECT_EQ (countOf (image, digitArea, Palette::nightText), 0);

    followHost();
    ASSERT_TRUE (display.getShown().tempoKnown);
    ASSERT_FLOAT_EQ (display.getShown().tempo, 120.0f);
    image = uitest::render (display);
    EXPECT_GT (countOf (image, digitArea, Palette::nightText), 20);
    EXPECT_EQ (countOf (image, digitArea, Palette::mauve), 0);

    // The first of the five cells: lit at 120.0, only the ghost at 98.5.
    const auto font = juce::Font (juce::FontOptions (embeddedTypeface (EmbeddedFont::dseg7ClassicBold)).withHeight (0.72f * 30.0f));
    // The ghost "888.8" is right-aligned to x 108, so the first cell begins its full width left of
    // that, rounded up to a whole pixel.
    const auto ghostLeft = (int) std::ceil ((float) digitArea.getRight() - juce::GlyphArrangement::getStringWidth (font, "888.8"));
    // One pixel narrower than an "8", so the region stays inside that cell.
    const juce::Rectangle<int> firstCell { ghostLeft, 6, (int) juce::GlyphArrangement::getStringWidth (font, "8") - 1, 30 };
    EXPECT_GT (countOf (image, firstCell, Palette::nightText), 10);

    // 98.5 is shown with a blank first cell, as digitsText's "!98.5" below has it.
    setTempo (98.5f);
    image = uitest::render (display);
    EXPECT_EQ (countOf (image, firstCell, Palette::nightText), 0);
    EXPECT_GT (countOf (image, digitArea, Palette::nightText), 20);
    int ghost = 0;
    // Counts any pixel not of the panel fill, so the ghost's own colour need not be known.
    for (int y = firstCell.getY(); y < firstCell.getBottom(); ++y)
        for (int x = firstCell.getX(); x < firstCell.getRight(); ++x)
            ghost += image.getPixelAt (x, y).getARGB() != Palette::night.getARGB() ? 1 : 0;
    EXPECT_GT (ghost, 10) << "the ghost's segments still show in the blank cell";
}

// Every known tempo fills five cells; below 100 a "!" takes the first. An unknown tempo shows
// dashes.
TEST (TempoDisplayText, FiveCellsWithABlankDigitInFrontOfShortTempos)
{
    const struct
    {
        bool known;
        float tempo;
        const char* text;
    } cases[] = { { true, 120.0f, "120.0" }, { true, 98.5f, "!98.5" }, { true, 20.0f, "!20.0" }, { true, 999.0f, "999.0" }, { false, 120.0f, "---.-" } };
    for (const auto& c : cases)
    {
        TempoCycleDisplay::Shown shown;
        shown.tempoKnown = c.known;
        shown.tempo = c.tempo;
        EXPECT_EQ (TempoCycleDisplay::digitsText (shown), juce::String (c.text));
    }
}

//==============================================================================
namespace
{
// lit is the colour expected at the centre of the current beat's dot.
struct BeatColourCase
{
    bool hostPlaying;
    bool freeRun;
    juce::uint32 lit;

    friend void PrintTo (const BeatColourCase& c, std::ostream* os)
    {
        *os << (c.hostPlaying ? "host playing" : "host stopped") << (c.freeRun ? ", free run" : "");
    }
};
} // namespace

class TempoDisplayBeats : public TempoDisplay,
                          public testing::WithParamInterface<BeatColourCase>
{
};

// Free run is set first, then the transport. One block is played so the processor sees both before
// refresh.
TEST_P (TempoDisplayBeats, FourDotsInFourFourWithTheCurrentBeatLit)
{
    const auto& c = GetParam();
    rig.hostSets ("freeRunWhenStopped", c.freeRun ? 1.0f : 0.0f);
    // 1.25 quarter notes is 30000 samples at 120 BPM and 48 kHz, inside the second beat, index 1.
    rig.jumpToBeat (1.25);
    rig.host.playing = c.hostPlaying;
    rig.runBlocks (1);
    display.refresh();
    ASSERT_EQ (display.getShown().beatInBar, 1);

    const auto image = uitest::render (display);
    // The four dot centres, 14 px apart, all on row 42.
    const int centres[] = { 51, 65, 79, 93 };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (image.getPixelAt (centres[i], 42).getARGB(), i == 1 ? c.lit : Palette::night.getARGB()) << i;
        if (i != 1) // a 7 px ring in the dim line colour
        {
            // x - 4 and x + 3 lie on the ring, and a tolerance of 24 per channel allows for
            // antialiasing.
            EXPECT_TRUE (near (image.getPixelAt (centres[i] - 4, 42), dim, 24)) << i;
            EXPECT_TRUE (near (image.getPixelAt (centres[i] + 3, 42), dim, 24)) << i;
            // x - 5 is already outside the ring.
            EXPECT_EQ (image.getPixelAt (centres[i] - 5, 42).getARGB(), Palette::night.getARGB()) << i;
        }
    }
    // Three unlit rings of two runs each, plus the lit dot, make 7.
    EXPECT_EQ (runsAlong (image, 42, 6, 138), 7);
}

// A stopped host with free run lights the beat in the running colour. Stopped without free run, it
// is lit in another colour.
INSTANTIATE_TEST_SUITE_P (Transport, TempoDisplayBeats,
                          testing::Values (BeatColourCase { true, false, 0xffb68bec },
                                           BeatColourCase { false, true, 0xffb68bec },
                                           BeatColourCase { false, false, 0xff7f6083 }),
                          [] (const auto& testCase)
                          { return testCase.param.hostPlaying ? std::string ("hostPlaying") : testCase.param.freeRun ? std::string ("freeRun")
                                                                                                                     : std::string ("stopped"); });

// A numerator of 1 or less, zero and negative included, gives one dot. 3 and 12 give as many dots
// as beats.
TEST (TempoDisplayDots, OneDotForBarsOfOneBeatOrLessAndUpToTwelve)
{
    uitest::LookAndFeelScope look;
    const struct
    {
        int numerator, dots;
    } cases[] = { { -3, 1 }, { 0, 1 }, { 1, 1 }, { 3, 3 }, { 12, 12 } };
    for (const auto& c : cases)
    {
        TempoCycleDisplay::Shown shown;
        shown.numerator = c.numerator;
        shown.beatInBar = -1;
        // beatInBar -1 lights no dot, so every dot is a ring of two runs.
        EXPECT_EQ (runsAlong (paintShown (shown), 42, 6, 138), 2 * c.dots) << c.numerator;
    }
}

TEST_F (TempoDisplay, ThirteenBeatsAndMoreShowTheBeatOfTheBarAndAProgressTrack)
{
    rig.host.numerator = 13;
    rig.host.denominator = 8;
    // A bar of 13/8 is 6.5 quarter notes. 6.5 × 3 + 3.2 = 22.7 lands 3.2 quarters, or 6.4 eighths,
    // into the fourth bar: eighth index 6, shown as 7.
    rig.jumpToBeat (6.5 * 3 + 3.2); // the fourth bar, its seventh eighth
    display.refresh();
    ASSERT_EQ (display.getShown().beatInBar, 6);
    EXPECT_EQ (TempoCycleDisplay::beatLabelText (display.getShown()), juce::String ("7 / 13"));

    auto image = uitest::render (display);
    EXPECT_GT (brightestGreen (image, beatLabelArea), 190) << "the label is drawn in the bright text colour while running";
    // The track runs from x 62 for 76 px; 7 / 13 of it (to x 102.9) is filled.
    EXPECT_EQ (image.getPixelAt (61, 42).getARGB(), Palette::night.getARGB());
    // x 61 is left of the track and x 139 right of its end at 138. x 63 to 101 lie in the fill,
    // and x 104 to 136 in the unfilled part.
    EXPECT_EQ (image.getPixelAt (63, 42).getARGB(), Palette::accentLight.getARGB());
    EXPECT_EQ (image.getPixelAt (101, 42).getARGB(), Palette::accentLight.getARGB());
    EXPECT_EQ (image.getPixelAt (104, 42).getARGB(), dim.getARGB());
    EXPECT_EQ (image.getPixelAt (136, 42).getARGB(), dim.getARGB());
    EXPECT_EQ (image.getPixelAt (139, 42).getARGB(), Palette::night.getARGB());

    // Without a beat: "-", no fill, the dim label.
    auto shown = display.getShown();
    shown.beatInBar = -1;
    EXPECT_EQ (TempoCycleDisplay::beatLabelText (shown), juce::String ("- / 13"));
    image = paintShown (shown);
    EXPECT_EQ (image.getPixelAt (63, 42).getARGB(), dim.getARGB());
    EXPECT_LE (brightestGreen (image, beatLabelArea), Palette::mauve.getGreen()) << "and in mauve without a beat";
    // Still above 100, so the label is drawn, only dimmer.
    EXPECT_GT (brightestGreen (image, beatLabelArea), 100);
}

TEST_F (TempoDisplay, TheTimeSignatureWithItsFractionLineAndTheSeparatorBeforeTheButtons)
{
    rig.host.numerator = 7;
    rig.host.denominator = 8;
    // One block brings the new signature to the processor.
    rig.runBlocks (1);
    display.refresh();
    EXPECT_EQ (display.getShown().numerator, 7);
    EXPECT_EQ (display.getShown().denominator, 8);

    const auto image = uitest::render (display);
    // The numerator sits in the upper box and the denominator in the lower, split at y 27.
    EXPECT_GT (countOf (image, { 138, 6, 46, 21 }, Palette::mauve), 5);
    EXPECT_GT (countOf (image, { 138, 27, 46, 21 }, Palette::mauve), 5);
    // The fraction line is one pixel high at y 27 and runs from x 153 to 168, with panel fill at
    // both ends and above it.
    for (int x = 153; x < 169; ++x)
        EXPECT_EQ (image.getPixelAt (x, 27).getARGB(), dim.getARGB()) << x;
    EXPECT_EQ (image.getPixelAt (152, 27).getARGB(), Palette::night.getARGB());
    EXPECT_EQ (image.getPixelAt (169, 27).getARGB(), Palette::night.getARGB());
    EXPECT_EQ (image.getPixelAt (160, 26).getARGB(), Palette::night.getARGB());

    // The separator before the buttons is one pixel wide at x 197, from y 8 to 45.
    for (int y = 8; y < 46; ++y)
        EXPECT_EQ (image.getPixelAt (197, y).getARGB(), dim.getARGB()) << y;
    EXPECT_EQ (image.getPixelAt (197, 7).getARGB(), Palette::night.getARGB());
    EXPECT_EQ (image.getPixelAt (197, 46).getARGB(), Palette::night.getARGB());
    EXPECT_EQ (image.getPixelAt (196, 20).getARGB(), Palette::night.getARGB());
}

//==============================================================================
namespace
{
// One step of a drag: its offset from the press and the keys held.
struct Move
{
    float dx;
    juce::ModifierKeys modifiers;
};

// name also names the test, and heard is HostLog's expected text.
struct DragCase
{
    const char* name;
    std::vector<Move> moves;
    float expected;
    const char* heard; // what the host hears of "tempo"

    friend void PrintTo (const DragCase& c, std::ostream* os) { *os << c.name; }
};
} // namespace

class TempoDrag : public TempoDisplay,
                  public testing::WithParamInterface<DragCase>
{
};

// Each move is an offset from the press at (40, 20), and the release comes at the last one.
TEST_P (TempoDrag, ChangesTheTempoAsOneHostGesture)
{
    const auto& c = GetParam();
    ASSERT_FLOAT_EQ (rig.plain ("tempo"), 120.0f);
    pointer.press ({ 40.0f, 20.0f });
    for (const auto& move : c.moves)
        pointer.dragBy (move.dx, move.modifiers);
    pointer.releaseAt (c.moves.back().dx);

    EXPECT_NEAR (rig.plain ("tempo"), c.expected, 1.0e-3f);
    EXPECT_EQ (tempoLog.text(), juce::String (c.heard));
    EXPECT_FALSE (display.getTempoEditor().isVisible()) << "a drag never opens the editor";
}

// Plain drags move 0.2 BPM per px from the press: 3 px gives 120.6, 25 px 125.0 and -10 px 118.0.
// Ctrl steps 0.1 BPM and Shift 1 BPM per 5 px from the anchor. Ctrl over 50 px gives 121.0, and
// over 12.4 px, 2.48 steps, gives 120.2. Ctrl with Shift acts as Shift. In ctrlMidDrag, 20 px
// plain gives 124.0, Ctrl from 20 to 45 px adds 0.5, then plain from 45 to 55 px adds 2.0. Values
// are held to 20 to 999.
INSTANTIATE_TEST_SUITE_P (
    Drags, TempoDrag,
    testing::Values (
        DragCase { "plainRight", { { 50.0f, leftButton } }, 130.0f, "begin 130.0 end" },
        DragCase { "plainInSteps", { { 3.0f, leftButton }, { 25.0f, leftButton }, { -10.0f, leftButton } }, 118.0f, "begin 120.6 125.0 118.0 end" },
        // The first move past 3 px takes the mode and anchors there; steps count from it.
        DragCase { "ctrl", { { 3.0f, withCtrl }, { 53.0f, withCtrl } }, 121.0f, "begin 121.0 end" },
        DragCase { "ctrlRounds", { { 3.0f, withCtrl }, { 15.4f, withCtrl } }, 120.2f, "begin 120.2 end" },
        DragCase { "shift", { { 3.0f, withShift }, { 53.0f, withShift } }, 130.0f, "begin 130.0 end" },
        DragCase { "ctrlShiftIsShift", { { 3.0f, withCtrlShift }, { -47.0f, withCtrlShift } }, 110.0f, "begin 110.0 end" },
        // Ctrl pressed mid-drag re-anchors at the pointer without a jump; released, the plain
        // drag goes on from the value reached.
        DragCase { "ctrlMidDrag",
                   { { 20.0f, leftButton }, { 20.0f, withCtrl }, { 45.0f, withCtrl }, { 45.0f, leftButton }, { 55.0f, leftButton } },
                   126.5f,
                   "begin 124.0 124.5 126.5 end" },
        DragCase { "stopsAt999", { { 5000.0f, leftButton } }, 999.0f, "begin 999.0 end" },
        DragCase { "stopsAt20", { { -1000.0f, leftButton } }, 20.0f, "begin 20.0 end" }),
    [] (const testing::TestParamInfo<DragCase>& param)
    { return std::string (param.param.name); });

TEST_F (TempoDisplay, AMoveUnderThreePixelsIsAClickThatOpensTheEditor)
{
    // With the tempo known, the editor opens holding it.
    followHost();
    tempoLog.clear();
    pointer.press ({ 40.0f, 20.0f });
    pointer.dragBy (2.0f, leftButton, 1.0f);
    // A move of 2 px across and 1 px down stays under the drag threshold.
    pointer.releaseAt (2.0f, 1.0f);

    auto& editor = display.getTempoEditor();
    EXPECT_TRUE (editor.isVisible());
    EXPECT_EQ (editor.getText(), juce::String ("120.0"));
    // All five characters are selected, so typing replaces them.
    EXPECT_EQ (editor.getHighlightedRegion(), juce::Range<int> (0, 5));
    EXPECT_TRUE (tempoLog.text().isEmpty());

    // A press outside the number area neither drags nor opens anything.
    display.cancelTempoEdit();
    // x 150 lies right of the drag area, which ends at x 138.
    pointer.press ({ 150.0f, 20.0f });
    pointer.dragBy (50.0f);
    pointer.releaseAt (50.0f);
    EXPECT_FALSE (editor.isVisible());
    EXPECT_TRUE (tempoLog.text().isEmpty());
}

TEST_F (TempoDisplay, WithNoTempoKnownTheEditorOpensEmpty)
{
    // A fresh fixture knows no tempo, so the editor has nothing to show.
    pointer.click ({ 40.0f, 20.0f });
    EXPECT_TRUE (display.getTempoEditor().isVisible());
    EXPECT_TRUE (display.getTempoEditor().getText().isEmpty());
}

TEST_F (TempoDisplay, ItsOwnDragIsNotReportedBackByThePollButTheHostsChangeIs)
{
    // Counts repaints of the display from here on.
    auto& repaints = uitest::countRepaints (display);
    pointer.press ({ 40.0f, 20.0f });
    pointer.dragBy (50.0f);
    // Counting starts after the drag's own repaints.
    repaints.count = 0;

    // The poll does not repaint for the change the drag made.
    display.getTempoPoll().timerCallback();
    EXPECT_EQ (repaints.count, 0);
    display.refresh(); // the window's timer shows it
    EXPECT_EQ (repaints.count, 1);
    EXPECT_FLOAT_EQ (display.getShown().tempo, 130.0f);
    pointer.releaseAt (50.0f);

    repaints.count = 0;
    // A host's change reaches the display through the poll, with one repaint.
    rig.hostSets ("tempo", 140.0f);
    display.getTempoPoll().timerCallback();
    EXPECT_EQ (repaints.count, 1);
    EXPECT_FLOAT_EQ (display.getShown().tempo, 140.0f);
}

TEST_F (TempoDisplay, DestroyedMidDragItEndsTheGestureItBegan)
{
    // A display of its own, so it can be destroyed while the fixture's display stays.
    auto owned = std::make_unique<TempoCycleDisplay> (rig.processor);
    owned->setSize (292, 54);
    Pointer ownPointer (*owned);
    ownPointer.press ({ 40.0f, 20.0f });
    ownPointer.dragBy (50.0f);
    // The fixture's tempoLog watches the same parameter, so it hears this display's gesture.
    EXPECT_EQ (tempoLog.text(), juce::String ("begin 130.0"));
    owned.reset();
    // Destroying the display closes the gesture it left open.
    EXPECT_EQ (tempoLog.text(), juce::String ("begin 130.0 end"));
}

//==============================================================================
namespace
{
// One typed text, how it was committed or cancelled, the tempo expected after it and the host's
// log.
struct TypingCase
{
    const char* typed;
    const char* key; // "return", "escape" or "focus"
    float expected;
    const char* heard;

    friend void PrintTo (const TypingCase& c, std::ostream* os) { *os << '"' << c.typed << "\" then " << c.key; }
};
} // namespace

class TempoTyping : public TempoDisplay,
                    public testing::WithParamInterface<TypingCase>
{
};

TEST_P (TempoTyping, CommitsOnReturnOrFocusLossAsOneGesture)
{
    const auto& c = GetParam();
    // The known tempo of 120 is the starting value.
    followHost();
    tempoLog.clear();
    pointer.click ({ 40.0f, 20.0f });
    auto& editor = display.getTempoEditor();
    ASSERT_TRUE (editor.isVisible());
    editor.insertTextAtCaret (c.typed); // over the selected old tempo

    const juce::String key (c.key);
    if (key == "return")
        editor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    else if (key == "escape")
        editor.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    else
        editor.focusLost (juce::Component::focusChangedByMouseClick);
    uitest::dispatchPendingMessages(); // the editor posts its keys and focus changes to itself

    EXPECT_FALSE (editor.isVisible());
    EXPECT_NEAR (rig.plain ("tempo"), c.expected, 1.0e-3f);
    EXPECT_EQ (tempoLog.text(), juce::String (c.heard));

    // A second commit (the focus the hidden editor gives away) finds nothing to do.
    display.commitTempoEdit();
    // Nothing new is heard, whether the text was committed, cancelled or rejected.
    EXPECT_EQ (tempoLog.text(), juce::String (c.heard));
}

// 98.57 lands on the 0.1 grid as 98.6, and 2000 and 12 are held to 999 and 20. Retyping 120 still
// opens and closes a gesture with no value in it. 0, an empty text and a lone point change nothing
// and are not heard. Escape cancels, and losing focus commits like Return.
INSTANTIATE_TEST_SUITE_P (Texts, TempoTyping,
                          testing::Values (TypingCase { "98.5", "return", 98.5f, "begin 98.5 end" },
                                           TypingCase { "98.57", "return", 98.6f, "begin 98.6 end" }, // the 0.1 grid
                                           TypingCase { "2000", "return", 999.0f, "begin 999.0 end" },
                                           TypingCase { "12", "return", 20.0f, "begin 20.0 end" },
                                           TypingCase { "120", "return", 120.0f, "begin end" },
                                           TypingCase { "0", "return", 120.0f, "" },
                                           TypingCase { "", "return", 120.0f, "" },
                                           TypingCase { ".", "return", 120.0f, "" },
                                           TypingCase { "98.5", "escape", 120.0f, "" },
                                           TypingCase { "98.5", "focus", 98.5f, "begin 98.5 end" }),
                          [] (const auto& testCase)
                          { return zarn::test::numberedCaseName (std::string ("typed ") + testCase.param.typed + " then " + testCase.param.key, testCase.index); });

TEST_F (TempoDisplay, TheEditorKeepsSixCharactersOfDigitsAndPoints)
{
    pointer.click ({ 40.0f, 20.0f });
    auto& editor = display.getTempoEditor();
    // Letters are dropped and the text stops at six characters, giving "123.45".
    editor.insertTextAtCaret ("1a2b3.4567");
    EXPECT_EQ (editor.getText(), juce::String ("123.45"));
    // A full editor takes no more.
    editor.insertTextAtCaret ("9");
    EXPECT_EQ (editor.getText(), juce::String ("123.45"));
}

//==============================================================================
namespace
{
// button is the button's UTF-8 name and trigger the id of the global parameter it pulses. command
// is the one action expected, and expectedTempo is where the tempo ends up from 110 BPM with the
// host at 97.
struct ButtonCase
{
    const char* button;
    const char* trigger;
    GlobalCommand::Kind command;
    float expectedTempo;

    friend void PrintTo (const ButtonCase& c, std::ostream* os) { *os << c.trigger; }
};
} // namespace

class TempoButtons : public TempoDisplay,
                     public testing::WithParamInterface<ButtonCase>
{
};

TEST_P (TempoButtons, PulseTheHostParameterThenActOnceThroughTheCommandLayer)
{
    const auto& c = GetParam();
    // The user set 110 BPM, which the loops keep while the host moves to 97.
    setTempo (110.0f);
    // The host changes tempo while the parameter stays at the user's 110, so a sync has somewhere
    // to move to.
    rig.host.changeTempo (97.0);
    rig.tick();
    ASSERT_FLOAT_EQ (rig.plain ("tempo"), 110.0f);

    rig.recordGlobalActions();
    const auto& heard = rig.globalActions;
    HostLog triggerLog (rig.global (c.trigger));

    button (juce::String::fromUTF8 (c.button)).triggerClick();
    uitest::dispatchPendingMessages(); // the click is delivered as a message
    // The trigger is pulsed to 1 and back to 0 inside one gesture.
    EXPECT_EQ (triggerLog.text(), juce::String ("begin 1.0 0.0 end"));
    // Exactly one command, with both values zero.
    ASSERT_EQ (heard.size(), 1u);
    EXPECT_EQ (heard[0].kind, c.command);
    EXPECT_EQ (heard[0].value1, 0.0f);
    EXPECT_EQ (heard[0].value2, 0.0f);

    // Long past the pulse's ignore window: the host's echo of the pulse never acts again.
    for (int i = 0; i < 30; ++i)
        rig.tick();
    // Sync ends at the host's 97, doubling 110 ends at 220 and halving at 55. The block clock
    // agrees with the parameter.
    EXPECT_FLOAT_EQ (rig.plain ("tempo"), c.expectedTempo);
    EXPECT_FLOAT_EQ ((float) rig.processor.getBlockClock().tempo.load(), c.expectedTempo);
    // Thirty ticks later there is still one action: the pulse's echo was not taken as a second
    // press.
    EXPECT_EQ (heard.size(), 1u);
}

// Cases are named by their trigger parameter.
INSTANTIATE_TEST_SUITE_P (
    Buttons, TempoButtons,
    testing::Values (ButtonCase { "Sync", "syncHostTempo", GlobalCommand::Kind::syncHostTempo, 97.0f },
                     ButtonCase { "\xc3\x97"
                                  "2",
                                  "tempoDouble", GlobalCommand::Kind::tempoDouble, 220.0f },
                     ButtonCase { "\xc3\xb7"
                                  "2",
                                  "tempoHalve", GlobalCommand::Kind::tempoHalve, 55.0f }),
    [] (const auto& testCase)
    { return std::string (testCase.param.trigger); });

//==============================================================================
TEST_F (TempoDisplay, IdleTicksRepaintNothingAndABeatChangeRepaintsOnce)
{
    // With the host stopped and the display caught up, nothing changes from tick to tick.
    rig.host.playing = false;
    rig.tick();
    display.refresh();
    auto& repaints = uitest::countRepaints (display);
    for (int i = 0; i < 30; ++i)
    {
        rig.tick();
        display.refresh();
    }
    EXPECT_EQ (repaints.count, 0);

    // 2.5 quarter notes is beat index 2 in 4/4.
    rig.jumpToBeat (2.5);
    display.refresh();
    // The second refresh finds nothing new and does not repaint.
    display.refresh();
    EXPECT_EQ (repaints.count, 1);
    EXPECT_EQ (display.getShown().beatInBar, 2);
}
