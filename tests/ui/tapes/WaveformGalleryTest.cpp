// What must hold of the waveform view's pictures in the gallery, at both densities.

#include "ui/GalleryCheck.h"
#include "ui/look/Palette.h"

#include <gtest/gtest.h>

using gallerycheck::at;
using gallerycheck::load;

namespace
{
constexpr int loopStart = 98; // the loop window of a 4-beat loop in a 436 px view
constexpr int head = 338;

/** How far a pixel is from another, summed over the four channels. */
int distance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue())
           + std::abs (a.getAlpha() - b.getAlpha());
}

/** Whether anything is drawn at a logical pixel, against the bare background right of the head. */
bool inked (const juce::Image& image, int x, int y, int density)
{
    return distance (at (image, x, y, density), at (image, head + 40, y, density)) > 24;
}
} // namespace

TEST (WaveformGallery, EveryPictureHasItsHeadLinesWhereTheLoopWindowEnds)
{
    for (const auto* name : { "waveform-input-only", "waveform-looping", "waveform-feedback-zero", "waveform-reversed" })
        for (const auto density : { 1, 2 })
        {
            const auto image = load (name, density);
            ASSERT_TRUE (image.isValid()) << name;
            for (const auto x : { loopStart, head })
                EXPECT_EQ (at (image, x, 36, density).getARGB(), Palette::nightText.getARGB()) << name << " @" << density << " x " << x;
        }
}

TEST (WaveformGallery, EachStateShowsWhatItHolds)
{
    for (const auto density : { 1, 2 })
    {
        const auto none = load ("waveform-no-content", density);
        ASSERT_TRUE (none.isValid());
        EXPECT_FALSE (inked (none, 40, 36, density)) << density;
        EXPECT_TRUE (inked (none, 218, 36, density)) << "the text, @" << density;

        const auto input = load ("waveform-input-only", density);
        EXPECT_TRUE (inked (input, head - 10, 24, density)) << "the newest input at the head, @" << density;
        EXPECT_FALSE (inked (input, 40, 24, density)) << "nothing before the input began, @" << density;

        const auto looping = load ("waveform-looping", density);
        EXPECT_TRUE (inked (looping, 200, 30, density)) << density;
        EXPECT_TRUE (inked (looping, 40, 30, density)) << "the history, @" << density;

        const auto feedbackZero = load ("waveform-feedback-zero", density);
        EXPECT_FALSE (inked (feedbackZero, head - 10, 30, density)) << "what the head passed, @" << density;
        EXPECT_TRUE (inked (feedbackZero, 200, 30, density)) << density;

        // Reversed: one copy at half the opacity left of the window, and no history.
        const auto reversed = load ("waveform-reversed", density);
        const auto copy = distance (at (reversed, 60, 36, density), at (reversed, head + 40, 36, density));
        const auto window = distance (at (reversed, 60 + 240, 36, density), at (reversed, head + 40, 36, density));
        EXPECT_GT (copy, window / 4) << density;
        EXPECT_LT (copy, window * 3 / 4) << density;
    }
}
