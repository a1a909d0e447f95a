#include "ui/look/SectionHeadings.h"

#include "ui/look/PanelDrawing.h"

#include <algorithm>

namespace
{
/** Repaints the rows of the headings of one list that the other does not hold as they are. */
void repaintRowsMissingFrom (juce::Component& owner, const std::vector<SectionHeadings::Heading>& from,
                             const std::vector<SectionHeadings::Heading>& other)
{
    for (const auto& heading : from)
        if (std::find (other.begin(), other.end(), heading) == other.end())
            owner.repaint (heading.row);
}
} // namespace

SectionHeadings::SectionHeadings (juce::Component& ownerToPaint) : owner (ownerToPaint)
{
}

void SectionHeadings::show (std::vector<Heading> headings)
{
    if (headings == shown)
        return;
    repaintRowsMissingFrom (owner, shown, headings);
    repaintRowsMissingFrom (owner, headings, shown);
    shown = std::move (headings);
}

void SectionHeadings::paint (juce::Graphics& g) const
{
    for (const auto& heading : shown)
        drawSectionHeading (g, heading.text, heading.row);
}
