// What must hold of the window's pictures in the gallery.

#include "ui/GalleryCheck.h"
#include "ui/look/Palette.h"

#include <gtest/gtest.h>

using gallerycheck::at;
using gallerycheck::load;

namespace
{
int brightness (juce::Colour c)
{
    return c.getRed() + c.getGreen() + c.getBlue();
}

struct Size
{
    int width, height;
    const char* name;
};

constexpr Size sizes[] = { { 1200, 760, "1200x760" }, { 900, 560, "900x560" } };
} // namespace

TEST (ShellGallery, TheWindowHasItsSizeAndTheRuleUnderItsHeader)
{
    for (const auto& size : sizes)
        for (const auto density : { 1, 2 })
        {
            const auto image = load ("window-plain-" + juce::String (size.name), density);
            ASSERT_TRUE (image.isValid()) << size.name;
            EXPECT_EQ (image.getWidth(), size.width * density);
            EXPECT_EQ (image.getHeight(), size.height * density);
            EXPECT_LT (brightness (at (image, size.width / 2, 67, density)), brightness (at (image, size.width / 2, 63, density)) - 20) << size.name;
        }
}

TEST (ShellGallery, DialogsSitInTheMiddleWithTheirAcceptButtons)
{
    for (const auto& size : sizes)
        for (const auto density : { 1, 2 })
        {
            // The accept button: the right end of the dialog's button row.
            const auto x = (size.width - 440) / 2 + 440 - 60 - 20;
            const auto y = (size.height - 236) / 2 + 236 - 60 - 14;
            const auto reset = at (load ("window-reset-dialog-" + juce::String (size.name), density), x, y, density);
            EXPECT_GT (reset.getRed(), reset.getGreen() + 60) << "Reset is red at " << size.name;
            const auto link = at (load ("window-link-prompt-" + juce::String (size.name), density), x, y, density);
            EXPECT_LT (brightness (link), 200) << "the Link prompt's accept is the dark button at " << size.name;
        }
}

TEST (ShellGallery, TheWarningIsWrittenInTheStatusLine)
{
    for (const auto density : { 1, 2 })
    {
        const auto warned = load ("window-instance-warning-1200x760", density);
        const auto plain = load ("window-plain-1200x760", density);
        int ink = 0;
        for (int y = 17; y < 51; ++y)
            for (int x = 194; x < 284; ++x)
                if (brightness (at (warned, x, y, density)) < brightness (at (plain, x, y, density)) - 150)
                    ++ink;
        EXPECT_GT (ink, 30);
    }
}
