// The section headings a component paints itself: after any change the component shows what a
// full repaint shows, and only the rows of the headings that changed are repainted.

#include "ui/look/SectionHeadings.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using Headings = std::vector<SectionHeadings::Heading>;

/** A component that paints nothing but its headings. */
class Headed final : public juce::Component
{
public:
    // Sized 300 by 200 so every rectangle below, the lowest ending at y 172, lies inside it.
    Headed() { setSize (300, 200); }

    // Paints only the headings, so any pixel that differs between two renders comes from them.
    void paint (juce::Graphics& g) override { headings.paint (g); }

    // Built on the component it paints into; the repaint counts taken below are on this same
    // component.
    SectionHeadings headings { *this };
};

// Three rows 22 high: top covers y 0 to 22, lower y 40 to 62 and bottom y 150 to 172, so no two
// overlap.
const juce::Rectangle<int> top { 0, 0, 300, 22 };
const juce::Rectangle<int> lower { 0, 40, 300, 22 };
const juce::Rectangle<int> bottom { 0, 150, 300, 22 };

struct HeadingsChange
{
    const char* name;
    Headings before;
    Headings after;
};

// Lets gtest print a case by its name alone in failure output.
void PrintTo (const HeadingsChange& change, std::ostream* out)
{
    *out << change.name;
}

// Each case is a before and an after list; TheRowNarrows leaves the strip from x 200 to 300
// uncovered, and that strip must be cleared as well.
const HeadingsChange headingsChanges[] = {
    { "OneMovesDown", { { "MANAGE", top } }, { { "MANAGE", lower } } },
    { "OneGoes", { { "MANAGE", top }, { "MAPPINGS", bottom } }, { { "MANAGE", top } } },
    { "OneComes", { { "MANAGE", top } }, { { "MANAGE", top }, { "MAPPINGS", bottom } } },
    { "EveryOneGoes", { { "MANAGE", top }, { "MAPPINGS", bottom } }, {} },
    { "OthersTakeTheirPlaces", { { "MANAGE", top }, { "MAPPINGS", bottom } }, { { "ACTION SETTINGS", lower } } },
    { "TheTextChangesInPlace", { { "MANAGE", lower } }, { { "ACTION SETTINGS", lower } } },
    { "TheRowNarrows", { { "MANAGE", top } }, { { "MANAGE", top.withWidth (200) } } },
};

class SectionHeadingsChange : public testing::TestWithParam<HeadingsChange>
{
protected:
    uitest::LookAndFeelScope look;
};
} // namespace

TEST_P (SectionHeadingsChange, ShowsAsAFullRepaintShowsIt)
{
    Headed component;
    component.headings.show (GetParam().before);
    // Set up only once the first headings are shown, so the check after the second show concerns
    // that change.
    uitest::IncrementalPicture picture (component);
    const auto before = uitest::render (component);

    component.headings.show (GetParam().after);
    EXPECT_FALSE (uitest::samePixels (before, uitest::render (component))) << "the change shows";
    EXPECT_TRUE (uitest::showsAsFullyRepainted (picture));
}

// Names each instance after its case's name field.
INSTANTIATE_TEST_SUITE_P (Changes, SectionHeadingsChange, testing::ValuesIn (headingsChanges),
                          [] (const testing::TestParamInfo<HeadingsChange>& shown)
                          { return std::string (shown.param.name); });

TEST (SectionHeadings, RepaintNothingWhenUnchangedAndOnlyTheRowsOfAHeadingThatMoved)
{
    Headed component;
    component.headings.show ({ { "MANAGE", top }, { "MAPPINGS", lower } });
    // Repaints are counted only from here on, so the first show above is not among them.
    auto& repaints = uitest::countRepaints (component);

    component.headings.show ({ { "MANAGE", top }, { "MAPPINGS", lower } });
    EXPECT_EQ (repaints.count, 0);

    component.headings.show ({ { "MANAGE", top }, { "MAPPINGS", bottom } });
    // Moving MAPPINGS from lower to bottom repaints both rows: the union of (0, 40, 300, 22) and
    // (0, 150, 300, 22) is (0, 40, 300, 132).
    EXPECT_EQ (repaints.areas.getBounds(), lower.getUnion (bottom));
    EXPECT_FALSE (repaints.areas.intersectsRectangle (top)) << "the heading that stayed";
}
