/*
 * Checks ScrollingContent and layoutScrollingContent. Attaching puts a viewport over an owner, and
 * that viewport shows the content. Each layout places the viewport and asks a rows callback how
 * tall the rows are at a given width. When the rows overflow, the layout narrows the content and
 * asks again. It also turns off the mouse wheel of sliders anywhere in the content. A shared Panel
 * builds the owner, the content and a nested row for the tests to lay out, and a parameterised
 * suite traces the width and height choices case by case.
 */
#include "ui/widgets/ScrollingContent.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
/** A panel with a scrolling content whose rows are sliders, one nested a level down. */
struct Panel
{
    // The title is added before attach, so the viewport becomes the owner's last child. The nested
    // slider sits inside row, one level below the content's direct children, so the wheel test can
    // check that a layout reaches it.
    Panel()
    {
        owner.addAndMakeVisible (title);
        scrolling.content.addAndMakeVisible (slider);
        scrolling.content.addAndMakeVisible (row);
        row.addAndMakeVisible (nestedSlider);
        scrolling.attach (owner);
        owner.setSize (400, 300);
    }

    juce::Component owner;
    juce::Label title;
    juce::Slider slider;
    juce::Component row;
    juce::Slider nestedSlider;
    ScrollingContent scrolling;
};
} // namespace

namespace
{
// One layout trace: the area height given to the layout and the heights the rows report at the
// first width asked and at any later one. It also holds the widths the callback should see, in
// order, and the content's expected final size.
struct RowsLayoutCase
{
    const char* name;
    int areaHeight;
    int heightAtFullWidth;  // what the rows need at 300 px
    int heightWhenNarrowed; // and at 288 px
    std::vector<int> widthsAsked;
    int finalWidth, finalHeight;
};
} // namespace

class ScrollingContentLayout : public testing::TestWithParam<RowsLayoutCase>
{
};

TEST_P (ScrollingContentLayout, AsksForTheRowsOnceOrTwiceAndSizesTheContent)
{
    const auto& c = GetParam();
    Panel panel;
    std::vector<int> widthsAsked;
    // The area is 300 wide at (20, 30). The callback answers its first ask with heightAtFullWidth
    // and every later ask with heightWhenNarrowed, recording each width it was asked for.
    layoutScrollingContent (panel.scrolling, { 20, 30, 300, c.areaHeight }, [&] (int width)
                            {
                                widthsAsked.push_back (width);
                                return widthsAsked.size() == 1 ? c.heightAtFullWidth : c.heightWhenNarrowed; });

    EXPECT_EQ (widthsAsked, c.widthsAsked);
    EXPECT_EQ (panel.scrolling.viewport.getBounds(), juce::Rectangle<int> (20, 30, 300, c.areaHeight));
    EXPECT_EQ (panel.scrolling.content.getWidth(), c.finalWidth);
    EXPECT_EQ (panel.scrolling.content.getHeight(), c.finalHeight);
}

// Reading tooTall: 500 exceeds the 200-high area, so a second ask comes at 288, which is 12 px
// narrower. The content takes that width and the 520 returned. fitExactly shows that a height
// equal to the area still fits after one ask. nothing and negative show the content held at least
// 1 px tall.
INSTANTIATE_TEST_SUITE_P (
    Rows, ScrollingContentLayout,
    testing::Values (RowsLayoutCase { "fit", 200, 150, 0, { 300 }, 300, 150 },
                     RowsLayoutCase { "fitExactly", 200, 200, 0, { 300 }, 300, 200 },
                     RowsLayoutCase { "tooTall", 200, 500, 520, { 300, 288 }, 288, 520 },
                     // Narrower rows wrap less and now fit; the scrollbar's room is kept all the same.
                     RowsLayoutCase { "fitOnceNarrowed", 200, 201, 190, { 300, 288 }, 288, 190 },
                     RowsLayoutCase { "nothing", 200, 0, 0, { 300 }, 300, 1 },
                     RowsLayoutCase { "negative", 200, -40, 0, { 300 }, 300, 1 }),
    [] (const testing::TestParamInfo<RowsLayoutCase>& param)
    { return std::string (param.param.name); });

TEST (ScrollingContentTest, AttachShowsTheContentUnownedWithOnlyAVerticalScrollbarOnTopOfTheOwner)
{
    Panel panel;
    auto& viewport = panel.scrolling.viewport;
    EXPECT_EQ (viewport.getViewedComponent(), &panel.scrolling.content);
    EXPECT_EQ (panel.owner.getChildren().getLast(), &viewport);
    EXPECT_TRUE (viewport.isVisible());
    EXPECT_EQ (viewport.getScrollBarThickness(), 8);

    // A height of 900 against a 200-high area overflows, so the vertical scrollbar must appear
    // while the horizontal one stays hidden.
    layoutScrollingContent (panel.scrolling, { 0, 0, 300, 200 }, [] (int)
                            { return 900; });
    EXPECT_TRUE (viewport.isVerticalScrollBarShown());
    EXPECT_TRUE (viewport.getVerticalScrollBar().isVisible());
    EXPECT_FALSE (viewport.getHorizontalScrollBar().isVisible());
}

TEST (ScrollingContentTest, ALayoutKeepsTheScrollPosition)
{
    Panel panel;
    const auto rows = [] (int)
    { return 900; };
    layoutScrollingContent (panel.scrolling, { 0, 0, 300, 200 }, rows);
    // Scrolling 240 down moves the content to y = -240. The second layout, at a new size, must
    // leave both the content's position and the view position as they were.
    panel.scrolling.viewport.setViewPosition (0, 240);
    ASSERT_EQ (panel.scrolling.content.getY(), -240);

    layoutScrollingContent (panel.scrolling, { 0, 0, 320, 220 }, rows);
    EXPECT_EQ (panel.scrolling.content.getY(), -240);
    EXPECT_EQ (panel.scrolling.viewport.getViewPositionY(), 240);
}

TEST (ScrollingContentTest, SlidersBelowLoseTheMouseWheelAtEachLayout)
{
    Panel panel;
    const auto rows = [] (int)
    { return 100; };
    ASSERT_TRUE (panel.slider.isScrollWheelEnabled());
    layoutScrollingContent (panel.scrolling, { 0, 0, 300, 200 }, rows);
    EXPECT_FALSE (panel.slider.isScrollWheelEnabled());
    EXPECT_FALSE (panel.nestedSlider.isScrollWheelEnabled());

    // A slider added after a layout keeps its wheel. The wheel is turned off only while a layout
    // walks the content, so a child added later waits for the next layout.
    juce::Slider later;
    panel.row.addAndMakeVisible (later);
    EXPECT_TRUE (later.isScrollWheelEnabled()) << "kept until the next layout";
    layoutScrollingContent (panel.scrolling, { 0, 0, 300, 200 }, rows);
    EXPECT_FALSE (later.isScrollWheelEnabled());
}

TEST (ScrollingContentTest, TheContentPaintsThroughItsCallbackAndNothingWithoutOne)
{
    ScrollingContent scrolling;
    scrolling.content.setSize (40, 30);
    // With no paintCallback set, the 40 × 30 content must paint no pixel at all.
    EXPECT_TRUE (uitest::paintedBounds (uitest::render (scrolling.content)).isEmpty());

    scrolling.content.paintCallback = [] (juce::Graphics& g)
    {
        g.setColour (juce::Colours::red);
        g.fillRect (10, 5, 4, 3);
    };
    EXPECT_EQ (uitest::paintedBounds (uitest::render (scrolling.content)), juce::Rectangle<int> (10, 5, 4, 3));
}
