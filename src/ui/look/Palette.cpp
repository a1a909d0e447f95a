/*
 * Defines the style property identifiers as function-local statics built on first call, and the
 * colour helpers that turn float opacities and scale factors into alpha bytes clamped to 0 to 255.
 */
#include "ui/look/Palette.h"

#include <cmath>

namespace StyleProperty
{
const juce::Identifier& buttonStyle()
{
    static const juce::Identifier id { "zarnButtonStyle" };
    return id;
}

const juce::Identifier& tickStep()
{
    static const juce::Identifier id { "zarnTickStep" };
    return id;
}

const juce::Identifier& switchOn()
{
    static const juce::Identifier id { "zarnSwitchOn" };
    return id;
}

const juce::Identifier& switchChangedMs()
{
    static const juce::Identifier id { "zarnSwitchChangedMs" };
    return id;
}
} // namespace StyleProperty

namespace ColourMaths
{
juce::uint8 alphaByte (float opacity) noexcept
{
    // Written as a negated comparison so that NaN, which fails every comparison, also gives 0.
    if (! (opacity > 0.0f))
        return 0;
    if (opacity >= 1.0f)
        return 255;
    // lround rounds halves away from zero: opacity 0.5 gives 127.5, stored as 128.
    return (juce::uint8) std::lround (opacity * 255.0f);
}

juce::Colour withAlphaByte (juce::Colour colour, int alpha) noexcept
{
    return colour.withAlpha ((juce::uint8) juce::jlimit (0, 255, alpha));
}

juce::Colour withOpacity (juce::Colour colour, float opacity) noexcept
{
    return colour.withAlpha (alphaByte (opacity));
}

juce::Colour scaledBy (juce::Colour colour, float factor) noexcept
{
    // A negative factor counts as 0; lround returns long, hence the 255L cap below: alpha 200 at
    // factor 1.5 gives 300, capped to 255.
    const auto scaled = std::lround ((float) colour.getAlpha() * juce::jmax (0.0f, factor));
    return colour.withAlpha ((juce::uint8) juce::jmin (255L, scaled));
}

float enabledFactor (const juce::Component& component) noexcept
{
    return component.isEnabled() ? 1.0f : disabledFactor;
}
} // namespace ColourMaths
