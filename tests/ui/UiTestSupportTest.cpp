// The window tests' picture of a component repainted in parts: it finds every pixel a change
// left stale, wherever it lies, says where, and finds none where the change was repainted.

#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
/** A square painted at a place that a test moves, with or without the repaints it needs. */
class Square final : public juce::Component
{
public:
    Square() { setSize (120, 80); }

    void paint (juce::Graphics& g) override
    {
        g.setColour (juce::Colours::red);
        g.fillRect (place);
    }

    juce::Rectangle<int> place { 10, 10, 8, 8 };
};

bool says (const testing::AssertionResult& result, const std::string& text)
{
    return std::string (result.message()).find (text) != std::string::npos;
}
} // namespace

TEST (IncrementalPicture, AMoveRepaintedWhereItWasAndWhereItIsShowsAsFullyRepainted)
{
    Square square;
    uitest::IncrementalPicture picture (square);
    const auto before = square.place;
    square.place = { 60, 40, 8, 8 };
    square.repaint (before);
    square.repaint (square.place);
    EXPECT_TRUE (uitest::showsAsFullyRepainted (picture));
}

TEST (IncrementalPicture, AMoveRepaintedOnlyWhereItIsLeavesItsOldPlaceStaleAndSaysWhere)
{
    Square square;
    uitest::IncrementalPicture picture (square);
    square.place = { 60, 40, 8, 8 };
    square.repaint (square.place);

    const auto result = uitest::showsAsFullyRepainted (picture);
    EXPECT_FALSE (result);
    EXPECT_TRUE (says (result, "the first stale pixel is at (10, 10)")) << result.message();
    EXPECT_TRUE (says (result, "stale pixels span 10 10 8 8")) << result.message();
}

TEST (IncrementalPicture, OnePixelLeftStaleInTheFarCornerCounts)
{
    Square square;
    square.place = { 119, 79, 1, 1 };
    uitest::IncrementalPicture picture (square);
    square.place = {};
    square.repaint (0, 0, 119, 79); // all but the pixel that changed

    const auto result = uitest::showsAsFullyRepainted (picture);
    EXPECT_FALSE (result);
    EXPECT_TRUE (says (result, "the first stale pixel is at (119, 79)")) << result.message();
}

TEST (IncrementalPicture, AChildsOwnRepaintReachesThePicture)
{
    Square parent;
    Square child;
    child.setBounds (20, 20, 40, 30);
    parent.addAndMakeVisible (child);
    uitest::IncrementalPicture picture (parent);

    child.place = { 30, 20, 8, 8 };
    child.repaint();
    EXPECT_TRUE (uitest::showsAsFullyRepainted (picture));
}
