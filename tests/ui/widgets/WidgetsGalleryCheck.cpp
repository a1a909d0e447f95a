// What must hold in the gallery's pictures of the shared widgets.

#include "ui/Contrast.h"
#include "ui/GalleryCheck.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
/** The colour most pixels of an area have: the fill that lies under what is drawn on it. */
juce::Colour mostCommonColour (const juce::Image& image, juce::Rectangle<int> area)
{
    std::map<juce::uint32, int> counts;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            ++counts[image.getPixelAt (x, y).getARGB()];
    auto best = counts.begin();
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it->second > best->second)
            best = it;
    return best == counts.end() ? juce::Colour() : juce::Colour (best->first);
}
} // namespace

TEST (WidgetsGallery, ARenameShowsTheSelectedNameReadablyOnItsHighlight)
{
    for (const auto density : { 1, 2 })
    {
        const auto picture = gallerycheck::load ("name-label-renaming", density);
        ASSERT_TRUE (picture.isValid()) << density;

        // "Bass line" starts at the label's left, all of it selected: the highlight is the fill
        // under the start of the name.
        const auto name = juce::Rectangle<int> { 0, 0, 60, 26 } * density;
        const auto highlight = mostCommonColour (picture, name);
        EXPECT_GE (contrast::strongestIn (picture, name, highlight), contrast::readable) << "@" << density;
    }
}
