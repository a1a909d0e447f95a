/*
 * Tests SegmentedSelector's layout, pointer handling, tooltips and drawing under the shared test
 * look. Segments tile the inner area one pixel in from each edge. Each segment has a natural width
 * of its text width plus 12, held at no less than 1.5 times the inner height. The tests check that
 * spare width is shared equally and that a shortfall shrinks every segment in proportion. The
 * selection tests drive selectAt and mouseMove directly and record each onChange call, showing
 * which selections are reported and which stay silent.
 */
#include "ui/widgets/SegmentedSelector.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using uitest::WithLook;

namespace
{
// Text width in the 12.5 point Medium font, from which the tests rebuild each segment's expected
// natural width.
float textWidth (const juce::String& text)
{
    return juce::GlyphArrangement::getStringWidth (juce::Font (juce::FontOptions().withPointHeight (12.5f).withStyle ("Medium")), text);
}

/** The segments cover the inner width from x = 1 to width - 1 without gaps or overlaps, at
    y = 1 with the inner height. */
void expectTiling (const SegmentedSelector& selector, int count)
{
    // Each segment must start where the previous one ended, so both a gap and an overlap fail. The
    // 1e-3 tolerance absorbs float sums.
    auto x = 1.0f;
    for (int i = 0; i < count; ++i)
    {
        const auto segment = selector.segmentBounds (i);
        EXPECT_NEAR (segment.getX(), x, 1.0e-3) << i;
        EXPECT_FLOAT_EQ (segment.getY(), 1.0f);
        EXPECT_FLOAT_EQ (segment.getHeight(), (float) selector.getHeight() - 2.0f);
        x = segment.getRight();
    }
    EXPECT_NEAR (x, (float) selector.getWidth() - 1.0f, 1.0e-3);
}
} // namespace

//==============================================================================
TEST_F (WithLook, SegmentsThatFitShareTheSpareWidthEqually)
{
    // At 400 wide, the three natural widths fit within the 398 inner width, so every segment gets
    // the same extra on top of its natural width.
    const juce::StringArray items { "Main", "Auxiliary 1", "8" };
    SegmentedSelector selector (items);
    selector.setSize (400, 30);
    expectTiling (selector, items.size());

    // Equal shares: the widths differ exactly as the natural widths do (the short "8" is held
    // at 1.5 × the inner height).
    const auto natural = [&] (int i)
    { return juce::jmax (textWidth (items[i]) + 12.0f, 1.5f * 28.0f); };
    // The first segment's extra is the reference the others must match. It must also be positive,
    // or segments that merely fit would pass.
    const auto spare0 = selector.segmentBounds (0).getWidth() - natural (0);
    for (int i = 1; i < items.size(); ++i)
        EXPECT_NEAR (selector.segmentBounds (i).getWidth() - natural (i), spare0, 1.0e-3) << i;
    EXPECT_GT (spare0, 0.0f);
}

TEST_F (WithLook, SegmentsThatDoNotFitShrinkInProportion)
{
    // The three labels need far more than the 118 inner width of a 120-wide selector, so every
    // width ratio must equal the ratio of the natural widths.
    const juce::StringArray items { "Time stretch (cached)", "Varispeed", "Time stretch" };
    SegmentedSelector selector (items);
    selector.setSize (120, 24);
    expectTiling (selector, items.size());

    const auto natural = [&] (int i)
    { return juce::jmax (textWidth (items[i]) + 12.0f, 1.5f * 22.0f); };
    for (int i = 1; i < items.size(); ++i)
        EXPECT_NEAR (selector.segmentBounds (i).getWidth() / selector.segmentBounds (0).getWidth(), natural (i) / natural (0), 1.0e-4) << i;
}

TEST_F (WithLook, ShortSegmentsAreAtLeastOneAndAHalfHeightsWide)
{
    SegmentedSelector selector ({ "1", "2", "3", "4" });
    selector.setSize (100, 30);
    // Natural widths 42 each (1.5 × 28) make 168 for an inner 98: each is scaled to 24.5.
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ (selector.segmentBounds (i).getWidth(), 24.5f) << i;
    // Indices outside 0 to 3 give an empty rectangle, whether past the end or negative.
    EXPECT_TRUE (selector.segmentBounds (4).isEmpty());
    EXPECT_TRUE (selector.segmentBounds (-1).isEmpty());
}

//==============================================================================
class SegmentedSelection : public WithLook
{
protected:
    void SetUp() override
    {
        selector.setSize (300, 30);
        selector.onChange = [this] (int index)
        { changes.push_back (index); };
    }

    // Four items. SetUp sizes the selector to 300 by 30 and installs an onChange that appends each
    // reported index.
    SegmentedSelector selector { { "Off", "Bar", "Beat", "Free" } };
    std::vector<int> changes;
};

TEST_F (SegmentedSelection, ClicksAndDragsPickTheEnabledSegmentUnderThePointer)
{
    // Segment 2 is disabled, so a click on it shows that the selection stays where it was.
    selector.setItemEnabled (2, false);
    const auto middleOf = [&] (int i)
    { return selector.segmentBounds (i).getCentreX(); };

    // Steps run in order against the same selector, so each expected changes list is cumulative. A
    // position beyond either end clamps to the nearest segment, whether or not that segment is
    // already selected.
    const struct
    {
        float x;
        int selected;
        std::vector<int> changes;
    } steps[] = {
        { middleOf (1), 1, { 1 } },
        { middleOf (1), 1, { 1 } }, // already selected: no second call
        { middleOf (2), 1, { 1 } }, // a disabled segment cannot be picked
        { middleOf (3), 3, { 1, 3 } },
        { -50.0f, 0, { 1, 3, 0 } },     // beyond the left end: the first segment
        { 1000.0f, 3, { 1, 3, 0, 3 } }, // beyond the right end: the last
    };
    for (const auto& step : steps)
    {
        selector.selectAt (step.x);
        EXPECT_EQ (selector.getSelected(), step.selected) << step.x;
        EXPECT_EQ (changes, step.changes) << step.x;
    }
}

TEST_F (SegmentedSelection, SettingTheSelectionNeverCallsBack)
{
    // setSelected accepts -1 for no selection. Neither call reaches onChange.
    selector.setSelected (2);
    EXPECT_EQ (selector.getSelected(), 2);
    selector.setSelected (-1);
    EXPECT_EQ (selector.getSelected(), -1);
    EXPECT_TRUE (changes.empty());
}

TEST_F (SegmentedSelection, ADisabledSelectorOrParentIgnoresThePointer)
{
    juce::Component panel;
    panel.addAndMakeVisible (selector);
    // The selector's own enabled flag stays on; only its parent is disabled, and that alone must
    // make the click be ignored.
    panel.setEnabled (false);
    selector.selectAt (selector.segmentBounds (1).getCentreX());
    EXPECT_EQ (selector.getSelected(), -1);
    EXPECT_TRUE (changes.empty());
}

TEST_F (SegmentedSelection, TheHoveredSegmentsTooltipWinsOverTheSelectors)
{
    selector.setTooltip ("Quantise");
    selector.setItemTooltip (1, "On the next bar");
    EXPECT_EQ (selector.getTooltip(), juce::String ("Quantise"));

    // Builds a mouse event at the centre of segment i and passes it straight to mouseMove, so no
    // window or real pointer is needed.
    const auto moveTo = [&] (int i)
    {
        const auto point = selector.segmentBounds (i).getCentre();
        const auto source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::MouseEvent event (source, point, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &selector, &selector,
                                      juce::Time::getCurrentTime(), point, juce::Time::getCurrentTime(), 0, false);
        selector.mouseMove (event);
    };
    moveTo (1);
    EXPECT_EQ (selector.getHovered(), 1);
    EXPECT_EQ (selector.getTooltip(), juce::String ("On the next bar"));
    moveTo (2);
    EXPECT_EQ (selector.getTooltip(), juce::String ("Quantise")) << "no tooltip of its own";

    // Once the selector is disabled, moving over segment 1 must leave the hover at -1 instead of
    // setting it.
    selector.setEnabled (false);
    moveTo (1);
    EXPECT_EQ (selector.getHovered(), -1) << "a disabled selector shows no hover";
}

TEST_F (WithLook, WithoutItemsOnlyTheTrackIsDrawnAndThePointerIgnored)
{
    // A selector with no items. A click reports nothing and leaves the selection at -1, yet a
    // render still draws the track.
    SegmentedSelector selector;
    selector.setSize (200, 30);
    int calls = 0;
    selector.onChange = [&] (int)
    { ++calls; };
    selector.selectAt (100.0f);
    EXPECT_EQ (calls, 0);
    EXPECT_EQ (selector.getSelected(), -1);

    const auto empty = uitest::render (selector);
    EXPECT_FALSE (uitest::paintedBounds (empty).isEmpty()) << "the track";

    SegmentedSelector labelled ({ "Off", "On" });
    labelled.setSize (200, 30);
    labelled.setSelected (1);
    // A two-item selector with a selection must give different pixels from the empty one, so the
    // empty picture cannot be the full drawing.
    EXPECT_FALSE (uitest::samePixels (uitest::render (labelled), empty));
}
