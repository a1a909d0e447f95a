#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

/** Reading XML that came from outside the process (a host's project, a file on disk).

    JUCE's XML reader recurses once per nested element and resolves the entities a DOCTYPE
    declares, so a small hostile file can exhaust the stack or the memory of the host. Text is
    therefore screened before JUCE sees any of it: too large, any markup declaration (DOCTYPE,
    ENTITY, ...) or elements nested deeper than any document of ours reach refuse it outright.
    Any thread; no shared state. */
namespace OutsideXml
{
/** Far above the largest project (a few tens of kilobytes). */
static constexpr std::size_t maxBytes = std::size_t (8) << 20;

/** Our deepest document nests five elements (project, settings, tree, groups, group). */
static constexpr int maxDepth = 32;

enum class Verdict
{
    acceptable,
    tooLarge,
    declaration, // <!DOCTYPE, <!ENTITY or another markup declaration
    tooDeep,
    malformed // a tag, comment or processing instruction that never closes
};

/** Screens UTF-8 text without parsing it into anything. */
[[nodiscard]] Verdict screen (const char* text, std::size_t size) noexcept;

/** Screens the text and, when it passes, parses it; nullptr when refused or not XML. */
[[nodiscard]] std::unique_ptr<juce::XmlElement> parse (const char* text, std::size_t size);
[[nodiscard]] std::unique_ptr<juce::XmlElement> parse (const juce::String& text);
} // namespace OutsideXml
