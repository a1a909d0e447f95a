/*
 * Screens XML text from outside the process with one linear scan, and parses only text that
 * passes. screen looks at each '<' in turn. It skips comments, CDATA and processing instructions
 * whole, and refuses any other markup declaration. Each tag is read to its closing '>' while a
 * counter tracks the nesting depth. Both parse overloads run the same check; the String overload
 * measures its UTF-8 up to the first zero byte.
 */
#include "session/OutsideXml.h"

#include <cstring>

namespace OutsideXml
{
namespace
{
bool startsWith (const char* text, std::size_t size, std::size_t at, const char* prefix) noexcept
{
    const auto length = std::strlen (prefix);
    // Checking the length against size - at first keeps memcmp inside the text; every caller
    // passes at < size.
    return length <= size - at && std::memcmp (text + at, prefix, length) == 0;
}

/** Position just past the first occurrence of terminator at or after from, or size when none. */
std::size_t skipPast (const char* text, std::size_t size, std::size_t from, const char* terminator) noexcept
{
    const auto length = std::strlen (terminator);
    for (auto i = from; i + length <= size; ++i)
        if (std::memcmp (text + i, terminator, length) == 0)
            return i + length;
    // Returning one past size lets screen tell a missing terminator apart from one that ends
    // exactly at size.
    return size + 1;
}
} // namespace

Verdict screen (const char* text, std::size_t size) noexcept
{
    if (size > maxBytes)
        return Verdict::tooLarge;

    int depth = 0;
    std::size_t i = 0;
    while (i < size)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }

        // Comments and CDATA also start with "<!", so they are tested before the general
        // declaration case.
        if (startsWith (text, size, i, "<!--"))
            i = skipPast (text, size, i + 4, "-->");
        else if (startsWith (text, size, i, "<![CDATA["))
            i = skipPast (text, size, i + 9, "]]>");
        else if (startsWith (text, size, i, "<!"))
            return Verdict::declaration;
        else if (startsWith (text, size, i, "<?"))
            i = skipPast (text, size, i + 2, "?>");
        else
        {
            const bool closing = startsWith (text, size, i, "</");
            // The tag ends at the first '>' outside a quoted attribute value.
            char quote = 0;
            auto end = i + 1;
            // A '>' inside a quoted attribute value does not end the tag; e.g. <a b=">"> ends at
            // its last '>'.
            for (; end < size; ++end)
            {
                const char c = text[end];
                if (quote != 0)
                    quote = c == quote ? 0 : quote;
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '>')
                    break;
            }
            if (end >= size)
                return Verdict::malformed;

            // Closing tags never take the depth below zero, and a tag ending in "/>" opens
            // nothing; e.g. <a><b/></a> reaches depth 1 only.
            if (closing)
                depth = depth > 0 ? depth - 1 : 0;
            else if (text[end - 1] != '/' && ++depth > maxDepth)
                return Verdict::tooDeep;
            i = end + 1;
        }

        // A skip that found no terminator leaves i at size + 1, which this check reports as
        // malformed.
        if (i > size)
            return Verdict::malformed;
    }
    return Verdict::acceptable;
}

std::unique_ptr<juce::XmlElement> parse (const char* text, std::size_t size)
{
    if (screen (text, size) != Verdict::acceptable)
        return {};
    return juce::XmlDocument::parse (juce::String::fromUTF8 (text, (int) size));
}

std::unique_ptr<juce::XmlElement> parse (const juce::String& text)
{
    const auto utf8 = text.toRawUTF8();
    return parse (utf8, std::strlen (utf8));
}
} // namespace OutsideXml
