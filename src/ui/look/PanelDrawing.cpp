#include "ui/look/PanelDrawing.h"

#include "ui/look/EmbeddedAssets.h"
#include "ui/look/Palette.h"

#include <map>

namespace
{
constexpr int headingRuleGap = 10;  // between a heading's text and its rule
constexpr float logoCorner = 0.16f; // of the tile's side
constexpr int logoWordGap = 10;     // between the tile and the word
constexpr int logoWordWidth = 80;
constexpr float logoWordHeight = 0.8f; // of the bounds' height

/** How wide a heading's text is in the headings' font. A panel's glass is repainted around a
    reel turning beneath it many times a second, and shaping the text again for its width each
    time cost more than drawing it (whose layout the framework keeps). The headings are a
    handful of fixed texts. Message thread only. */
float headingTextWidth (const juce::Font& font, const juce::String& text)
{
    static std::map<juce::String, float> widths;
    const auto typeface = font.getTypefacePtr();
    const auto key = text + "\n" + (typeface != nullptr ? typeface->getName() : juce::String()) + "\n" + juce::String (font.getHeight());
    if (const auto found = widths.find (key); found != widths.end())
        return found->second;
    const auto width = juce::GlyphArrangement::getStringWidth (font, text);
    widths.emplace (key, width);
    return width;
}
} // namespace

juce::FontOptions sectionHeadingFont()
{
    return juce::FontOptions().withPointHeight (11.0f).withStyle ("Bold").withKerningFactor (0.06f);
}

void drawSectionHeading (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> row)
{
    // A panel's glass is repainted where a reel turns beneath it: a heading elsewhere is not
    // laid out again for it.
    if (! g.clipRegionIntersects (row))
        return;
    const juce::Font font (sectionHeadingFont());
    g.setFont (font);
    g.setColour (Palette::textMuted);
    g.drawText (text, row, juce::Justification::centredLeft, true);

    const auto textWidth = headingTextWidth (font, text);
    const auto ruleLeft = (float) row.getX() + textWidth + (float) headingRuleGap;
    const auto ruleRight = (float) row.getRight();
    if (ruleRight > ruleLeft)
    {
        g.setColour (ColourMaths::withAlphaByte (Palette::ink, 0x2e));
        g.fillRect (ruleLeft, (float) (row.getY() + row.getHeight() / 2), ruleRight - ruleLeft, 1.0f);
    }
}

void drawLogoTile (juce::Graphics& g, juce::Rectangle<int> bounds, const juce::String& caption)
{
    const auto fullHeight = bounds.getHeight();
    const auto side = juce::jmin (bounds.getWidth(), bounds.getHeight());
    const auto tile = bounds.removeFromLeft (side).toFloat();

    const auto logo = embeddedLogo();
    if (logo.isValid())
    {
        juce::Graphics::ScopedSaveState state (g);
        juce::Path clip;
        clip.addRoundedRectangle (tile, logoCorner * (float) side);
        g.reduceClipRegion (clip);
        g.drawImage (logo, tile, juce::RectanglePlacement::stretchToFit);
    }

    bounds.removeFromLeft (juce::jmin (logoWordGap, bounds.getWidth()));
    const auto wordArea = bounds.removeFromLeft (juce::jmin (logoWordWidth, bounds.getWidth()));

    // An engraved light edge one pixel below, then the word in the logo's gradient.
    g.setFont (juce::FontOptions (logoWordHeight * (float) fullHeight).withStyle ("Bold"));
    g.setColour (ColourMaths::withAlphaByte (Palette::paper, 0xcc));
    g.drawText ("zarn", wordArea.translated (0, 1), juce::Justification::centredLeft, true);
    g.setGradientFill (juce::ColourGradient::vertical (Palette::logoTop, (float) wordArea.getY(),
                                                       Palette::logoBottom, (float) wordArea.getBottom()));
    g.drawText ("zarn", wordArea, juce::Justification::centredLeft, true);

    g.setFont (juce::FontOptions (13.0f));
    g.setColour (Palette::textMuted);
    g.drawText (caption, bounds, juce::Justification::centredLeft, true);
}
