#include "core/OutsideXml.h"

#include <cstdint>
#include <cstring>

namespace OutsideXml
{
namespace
{
bool startsWith (const char* text, std::size_t size, std::size_t at, const char* prefix) noexcept
{
    const auto length = std::strlen (prefix);
    return length <= size - at && std::memcmp (text + at, prefix, length) == 0;
}

/** Position just past the first occurrence of terminator at or after from, or size when none. */
std::size_t skipPast (const char* text, std::size_t size, std::size_t from, const char* terminator) noexcept
{
    const auto length = std::strlen (terminator);
    for (auto i = from; i + length <= size; ++i)
        if (std::memcmp (text + i, terminator, length) == 0)
            return i + length;
    return size + 1;
}

bool isContinuation (std::uint8_t byte) noexcept
{
    return (byte & 0xc0) == 0x80;
}
} // namespace

bool isWellFormedUtf8 (const char* text, std::size_t size) noexcept
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*> (text);
    std::size_t i = 0;
    while (i < size)
    {
        const auto lead = bytes[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // The sequence's length and the range of its second byte, which rules out the
        // overlong forms, the surrogates (ED A0..BF) and everything above U+10FFFF.
        std::size_t length = 0;
        std::uint8_t low = 0x80, high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf)
            length = 2;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            length = 3;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            length = 4;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false; // C0, C1, F5..FF, or a continuation byte with no lead

        if (length > size - i || bytes[i + 1] < low || bytes[i + 1] > high)
            return false;
        for (std::size_t k = 2; k < length; ++k)
            if (! isContinuation (bytes[i + k]))
                return false;
        i += length;
    }
    return true;
}

Verdict screen (const char* text, std::size_t size, const Limits& limits) noexcept
{
    if (size > limits.maxBytes)
        return Verdict::tooLarge;
    if (! isWellFormedUtf8 (text, size))
        return Verdict::notUtf8;

    int depth = 0;
    std::size_t elements = 0, attributes = 0, references = 0;
    std::size_t i = 0;
    while (i < size)
    {
        if (text[i] != '<')
        {
            if (text[i] == '&' && ++references > limits.maxReferences)
                return Verdict::tooManyReferences;
            ++i;
            continue;
        }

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
            // The tag ends at the first '>' outside a quoted attribute value. A '<' before that
            // is never in a well-formed document; the framework's reader gives up on such a
            // tag and reads on from the '<', as a tag of its own that this count would miss.
            char quote = 0;
            auto end = i + 1;
            for (; end < size; ++end)
            {
                const char c = text[end];
                if (c == '<')
                    return Verdict::malformed;
                if (c == '&' && ++references > limits.maxReferences)
                    return Verdict::tooManyReferences;
                if (quote != 0)
                    quote = c == quote ? 0 : quote;
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '=' && ++attributes > limits.maxAttributes)
                    return Verdict::tooManyAttributes;
                else if (c == '>')
                    break;
            }
            if (end >= size)
                return Verdict::malformed;

            if (closing)
                depth = depth > 0 ? depth - 1 : 0;
            else
            {
                if (++elements > limits.maxElements)
                    return Verdict::tooManyElements;
                if (text[end - 1] != '/' && ++depth > limits.maxDepth)
                    return Verdict::tooDeep;
            }
            i = end + 1;
        }

        if (i > size)
            return Verdict::malformed;
    }
    return Verdict::acceptable;
}
} // namespace OutsideXml
