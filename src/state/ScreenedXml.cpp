/*
 * Parses outside XML only after OutsideXml::screen accepts it; any other verdict returns nullptr
 * without parsing.
 */
#include "state/ScreenedXml.h"

namespace ScreenedXml
{
std::unique_ptr<juce::XmlElement> parse (const char* text, std::size_t size, const OutsideXml::Limits& limits)
{
    if (OutsideXml::screen (text, size, limits) != OutsideXml::Verdict::acceptable)
        return {};
    return juce::XmlDocument::parse (juce::String::fromUTF8 (text, (int) size));
}
} // namespace ScreenedXml
