#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

/** The window's background: a vertical paper-to-stone gradient, the grain texture and five
    soft coloured glows. Rendering it costs several full-window gradients, so each rendering is
    kept, per window size and pixel scale, in a small cache shared by every window of the
    process: resizing back and forth between up to four sizes renders nothing new, and an image
    rendered at a higher scale also serves a lower one. Message thread only. */
class BackgroundCache final
{
public:
    static constexpr int capacity = 4;
    static constexpr float lowestScale = 1.0f;
    static constexpr float highestScale = 3.0f;

    struct Entry
    {
        int x = 0; // origin: always 0, 0 here
        int y = 0;
        int width = 0; // the window size the image is for, in logical pixels
        int height = 0;
        float scale = 1.0f; // the pixel scale it was rendered at
        juce::Image image;  // scale × width by scale × height pixels, rounded
    };

    BackgroundCache() = default;

    /** The cache every window of the process uses. */
    [[nodiscard]] static BackgroundCache& shared();

    /** The background of a window of the given size at a pixel scale (held to 1..3): the oldest
        cached image of that size rendered at that scale or higher, else a new rendering, which
        replaces every entry of that size and, with four entries already, the oldest one. */
    [[nodiscard]] juce::Image imageFor (int width, int height, float scale);

    [[nodiscard]] const std::vector<Entry>& entries() const noexcept { return cached; }

    /** Renderings made since construction (or clear()), for tests and benchmarks. */
    [[nodiscard]] int renderCount() const noexcept { return renders; }

    void clear();

    /** Renders the background for a window of the given logical size at a pixel scale. */
    [[nodiscard]] static juce::Image render (int width, int height, float scale);

    /** Draws the five glows, one after the other, over an area of the given size from (0, 0). */
    static void drawGlows (juce::Graphics& g, int width, int height);

private:
    /** The grain texture at a pixel scale, made once per scale. */
    [[nodiscard]] static juce::Image grainAt (float scale);

public:
private:
    std::vector<Entry> cached; // oldest first
    int renders = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BackgroundCache)
};
