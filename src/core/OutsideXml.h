#pragma once

#include <cstddef>

/** Screening XML that came from outside the process (a host's project, the settings file)
    before any parser sees it.

    JUCE's XML reader recurses once per nested element, resolves the entities a DOCTYPE
    declares (reading files it names), and decodes UTF-8 leniently: an overlong form such as
    C0 BC, or a stray continuation byte, comes out as '<'. A small hostile file could therefore
    exhaust the stack or the memory of the host. The screen judges the bytes the parser will
    read: text that is not well-formed UTF-8 is refused first, then text that is too large,
    holds a markup declaration (DOCTYPE, ENTITY, ...), a '<' inside a tag, elements nested
    deeper than the document's kind allows, or more elements, attributes or character
    references than it can have. The counts matter as much as the depth: the framework builds an
    attribute's text one reference at a time, in time that grows with the square of their
    number, and keeps every distinct element and attribute name for the life of the process.

    Needs no JUCE. Any thread; no shared state. */
namespace OutsideXml
{
/** What one kind of document may be. */
struct Limits
{
    std::size_t maxBytes = 0;
    int maxDepth = 0;
    std::size_t maxElements = 0;
    std::size_t maxAttributes = 0;
    std::size_t maxReferences = 0; // '&' references to characters (&lt;, &#10;, ...)
};

/** The state chunk's document: far above the largest project (a few tens of kilobytes). */
static constexpr std::size_t maxBytes = std::size_t (8) << 20;

/** The state chunk's document nests at most five elements (project, settings, tree, groups,
    group). */
static constexpr int maxDepth = 32;

/** The state chunk's document holds about a thousand elements and ten thousand attributes at
    most (a thousand MIDI bindings of seven values each), and a reference for each line of the
    OSC feedback settings and each escaped character of a name. */
static constexpr std::size_t maxProjectItems = 65536;

static constexpr Limits projectLimits { maxBytes, maxDepth, maxProjectItems, maxProjectItems, maxProjectItems };

enum class Verdict
{
    acceptable,
    tooLarge,
    notUtf8,     // an overlong form, a surrogate, a byte that starts no character, a cut sequence
    declaration, // <!DOCTYPE, <!ENTITY or another markup declaration
    tooDeep,
    tooManyElements,
    tooManyAttributes,
    tooManyReferences,
    malformed // a tag, comment or processing instruction that never closes, or a '<' inside a tag
};

/** Whether the bytes are well-formed UTF-8 (RFC 3629): shortest forms only, no surrogates,
    nothing above U+10FFFF. */
[[nodiscard]] bool isWellFormedUtf8 (const char* text, std::size_t size) noexcept;

/** Screens text without parsing it into anything. */
[[nodiscard]] Verdict screen (const char* text, std::size_t size, const Limits& limits = projectLimits) noexcept;
} // namespace OutsideXml
