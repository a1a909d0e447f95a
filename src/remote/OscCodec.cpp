/*
 * Encodes one OscMessage into a packet padded to four bytes, decodes a received packet into
 * messages, and matches address patterns against concrete addresses. Decoding starts at
 * decodeOscPacket, which walks bundle elements recursively and hands each plain message to
 * decodeMessage. That reads the address, then the type tags, then one argument per tag through
 * readArgument, and each read is bounded by the bytes that remain. Matching splits pattern and
 * address at slashes, tokenises each pattern part and fills a ReachTable of reachable states row
 * by row, so it never backtracks. No state is kept between calls.
 */
#include "remote/OscCodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace zarn
{
namespace
{
// Every field of a packet (address, type tags, strings, blobs) fills a whole number of these.
constexpr std::uint64_t fieldAlignment = 4;

// A NUL-ended field of text bytes occupies the text, its NUL and up to three more NULs.
constexpr std::uint64_t paddedTextField (std::uint64_t textLength) noexcept
{
    // Rounds up past the text so at least one NUL fits: a 5-byte text takes 8 bytes, and a 4-byte
    // text also takes 8, because its NUL needs a fifth byte.
    return (textLength / fieldAlignment) * fieldAlignment + fieldAlignment;
}

// A blob carries its length in front and needs no NUL, so it is only rounded up: 5 bytes take 8, 4
// take 4 and 0 take 0.
constexpr std::uint64_t paddedBlobField (std::uint64_t blobLength) noexcept
{
    return (blobLength + fieldAlignment - 1) / fieldAlignment * fieldAlignment;
}

std::uint32_t readUint32BigEndian (const std::uint8_t* p) noexcept
{
    // The most significant byte comes first; the caller must make sure that four bytes can be read
    // at p.
    return (std::uint32_t (p[0]) << 24) | (std::uint32_t (p[1]) << 16) | (std::uint32_t (p[2]) << 8)
           | std::uint32_t (p[3]);
}

std::uint64_t readUint64BigEndian (const std::uint8_t* p) noexcept
{
    // Two big-endian halves, the high one first; eight bytes must be readable.
    return (std::uint64_t (readUint32BigEndian (p)) << 32) | readUint32BigEndian (p + 4);
}

std::int32_t readInt32BigEndian (const std::uint8_t* p) noexcept
{
    // Takes the bits as two's complement, so the bytes FF FF FF FF read as -1.
    return static_cast<std::int32_t> (readUint32BigEndian (p));
}

void appendNulPadding (std::vector<std::uint8_t>& bytes)
{
    // A do-while, so a field that already ends on a boundary still gets four NULs; this is what
    // ends a 4-byte text with a NUL.
    do
        bytes.push_back (0);
    while (bytes.size() % fieldAlignment != 0);
}

void appendText (std::vector<std::uint8_t>& bytes, std::string_view text)
{
    bytes.insert (bytes.end(), text.begin(), text.end());
    appendNulPadding (bytes); // always at least one NUL, which ends the text
}

// The int32 an "i" argument carries: truncated toward zero, kept within range, NaN as 0.
std::int32_t toInt32 (double number) noexcept
{
    // NaN has no integer value and would fail every comparison below, so it is mapped first.
    if (std::isnan (number))
        return 0;
    // Clamping in double before the cast keeps the cast in range: 3e9 becomes 2147483647, while
    // 2.9 truncates to 2 and -2.9 to -2.
    constexpr double lowest = std::numeric_limits<std::int32_t>::min();
    constexpr double highest = std::numeric_limits<std::int32_t>::max();
    if (number <= lowest)
        return std::numeric_limits<std::int32_t>::min();
    if (number >= highest)
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t> (number);
}

// Rounded to single precision, to nearest. Finite values beyond the float range are rounded
// here, so no conversion ever sees a value out of range.
float toFloat32 (double number) noexcept
{
    constexpr double largest = std::numeric_limits<float>::max();
    constexpr double halfStepAboveLargest = 0x1p103; // floats near their largest are 2^104 apart
    // Only finite values outside the float range take this branch; infinities and NaN convert
    // unchanged below.
    if (std::isfinite (number) && std::abs (number) > largest)
    {
        // A value less than half a step above the largest float rounds down to it; from the
        // halfway point on it rounds to infinity, as nearest rounding does.
        const float magnitude = std::abs (number) < largest + halfStepAboveLargest
                                    ? std::numeric_limits<float>::max()
                                    : std::numeric_limits<float>::infinity();
        return number < 0 ? -magnitude : magnitude;
    }
    return static_cast<float> (number);
}

// Finds the NUL that ends a text field starting at from; returns its offset or length when
// there is none before the end.
std::uint64_t findNul (const std::uint8_t* bytes, std::uint64_t from, std::uint64_t length) noexcept
{
    // Also catches a start beyond the end, so the unsigned length - from never wraps.
    if (from >= length)
        return length;
    const auto* nul = static_cast<const std::uint8_t*> (std::memchr (bytes + from, 0, length - from));
    // The result is an offset from bytes, not from from, so a field's text length is the result
    // minus from.
    return nul == nullptr ? length : static_cast<std::uint64_t> (nul - bytes);
}

// Reads one argument of the given tag at pos; false when the packet is too short for it or the
// tag is unknown.
bool readArgument (const std::uint8_t* bytes, std::uint64_t length, std::uint64_t& pos, OscArgument& argument)
{
    // The bytes left from pos; every caller keeps pos at most length, so the subtraction never
    // wraps.
    const auto has = [&] (std::uint64_t count)
    { return length - pos >= count; };

    switch (argument.tag)
    {
        case 's':
        case 'S':
        {
            const auto nul = findNul (bytes, pos, length);
            // A string with no NUL before the end of the packet is incomplete.
            if (nul == length)
                return false;
            const auto textLength = nul - pos;
            // The padding after the NUL must be there as well: a 3-byte string needs 4 bytes from
            // pos, a 4-byte one needs 8.
            if (! has (paddedTextField (textLength)))
                return false;
            argument.text.assign (reinterpret_cast<const char*> (bytes + pos), textLength);
            pos += paddedTextField (textLength);
            return true;
        }
        case 'b':
        {
            if (! has (4))
                return false;
            // The size field is signed, and a negative size rejects the packet.
            const std::int32_t size = readInt32BigEndian (bytes + pos);
            if (size < 0)
                return false;
            const auto blobLength = static_cast<std::uint64_t> (size);
            // has (4) above ensures length - pos >= 4, so this subtraction cannot wrap; the padded
            // size, not the raw one, must fit.
            if (paddedBlobField (blobLength) > length - pos - 4)
                return false;
            argument.blob.assign (bytes + pos + 4, bytes + pos + 4 + blobLength);
            pos += 4 + paddedBlobField (blobLength);
            return true;
        }
        // These four tags share the 32-bit layout and are all kept as a signed number, which a
        // double holds exactly.
        case 'i':
        case 'c':
        case 'm':
        case 'r':
            if (! has (4))
                return false;
            argument.number = readInt32BigEndian (bytes + pos);
            pos += 4;
            return true;
        case 'f':
        {
            if (! has (4))
                return false;
            // The bits are put together big-endian and then copied into a float, so no pointer
            // cast is needed.
            const std::uint32_t bits = readUint32BigEndian (bytes + pos);
            float value = 0.0f;
            std::memcpy (&value, &bits, sizeof (value));
            argument.number = value;
            pos += 4;
            return true;
        }
        case 'd':
        {
            if (! has (8))
                return false;
            const std::uint64_t bits = readUint64BigEndian (bytes + pos);
            // The eight bytes go straight into the double field, which has the same size.
            std::memcpy (&argument.number, &bits, sizeof (bits));
            pos += 8;
            return true;
        }
        case 'h':
        case 't':
            if (! has (8))
                return false;
            // Read as a signed 64-bit value and then widened; magnitudes beyond 2^53 lose
            // precision.
            argument.number = static_cast<double> (static_cast<std::int64_t> (readUint64BigEndian (bytes + pos)));
            pos += 8;
            return true;
        // T has no data bytes; it is stored as 1 so that callers can use it as a number.
        case 'T':
            argument.number = 1.0;
            return true;
        case 'F':
        case 'I':
        case 'N':
            return true;
        // The size of an unknown tag is not known, so the rest of the packet cannot be read.
        default:
            return false;
    }
}

bool decodeMessage (const std::uint8_t* bytes, std::uint64_t length, std::vector<OscMessage>& output)
{
    // The address must end in a NUL, must not be empty and must start with "/", and its padding
    // must fit in the packet.
    const auto addressLength = findNul (bytes, 0, length);
    if (addressLength == length)
        return false;
    const auto addressEnd = paddedTextField (addressLength);
    if (addressEnd > length || addressLength == 0 || bytes[0] != '/')
        return false;

    OscMessage message;
    message.address.assign (reinterpret_cast<const char*> (bytes), addressLength);

    // Some senders leave out the type-tag string of a message without arguments.
    if (addressEnd == length)
    {
        output.push_back (std::move (message));
        return true;
    }

    // The tag string is read the same way, starting at the padded end of the address.
    const auto tagsNul = findNul (bytes, addressEnd, length);
    if (tagsNul == length)
        return false;
    const auto tagsLength = tagsNul - addressEnd;
    const auto tagsEnd = addressEnd + paddedTextField (tagsLength);
    // The tag string must start with ","; a "," alone is valid and gives no arguments.
    if (tagsEnd > length || tagsLength == 0 || bytes[addressEnd] != ',')
        return false;

    // One argument for each tag letter after the comma.
    message.arguments.reserve (tagsLength - 1);
    std::uint64_t pos = tagsEnd;
    // Tags are read in order, and each argument uses up its bytes from pos; bytes left after the
    // last argument are not checked.
    for (std::uint64_t i = addressEnd + 1; i < tagsNul; ++i)
    {
        OscArgument argument;
        argument.tag = static_cast<char> (bytes[i]);
        // A single bad argument rejects the whole message, together with the arguments already
        // read.
        if (! readArgument (bytes, length, pos, argument))
            return false;
        message.arguments.push_back (std::move (argument));
    }

    output.push_back (std::move (message));
    return true;
}

// ---- Pattern matching --------------------------------------------------------------------

// One element of a pattern part. Runs of "*" are collapsed into one anyRun.
struct PatternToken
{
    // A literal matches its byte, anyByte matches any one byte, set matches one byte tested by
    // setContains, anyRun matches zero or more bytes, and alternatives match one of the
    // comma-separated literals.
    enum class Kind : std::uint8_t
    {
        literal,
        anyByte,
        set,
        anyRun,
        alternatives
    };

    Kind kind = Kind::literal;
    char byte = 0;           // literal
    bool negated = false;    // set
    std::uint32_t begin = 0; // set members or alternatives: [begin, end) of the pattern part
    std::uint32_t end = 0;
};

// Splits a pattern part into tokens; false when a "[" or "{" is not closed within the part
// (such a pattern matches nothing).
bool tokenise (std::string_view part, std::vector<PatternToken>& tokens)
{
    using Kind = PatternToken::Kind;
    // Each branch moves i itself, either by one byte or past the closing bracket.
    for (std::size_t i = 0; i < part.size();)
    {
        PatternToken token;
        const char c = part[i];
        if (c == '*')
        {
            ++i;
            // A "*" right after another adds nothing, so "a**b" becomes literal a, anyRun, literal
            // b.
            if (! tokens.empty() && tokens.back().kind == Kind::anyRun)
                continue;
            token.kind = Kind::anyRun;
        }
        else if (c == '?')
        {
            token.kind = Kind::anyByte;
            ++i;
        }
        else if (c == '[')
        {
            std::size_t first = i + 1;
            // A "!" right after "[" negates the set and is not a member of it.
            token.negated = first < part.size() && part[first] == '!';
            if (token.negated)
                ++first;
            // The search starts after any "!", so "[]" gives an empty set: it matches no byte, or
            // any byte when negated.
            const auto close = part.find (']', first);
            if (close == std::string_view::npos)
                return false;
            token.kind = Kind::set;
            // Members are kept as offsets into the part, not copied, so the part must outlive the
            // tokens.
            token.begin = static_cast<std::uint32_t> (first);
            token.end = static_cast<std::uint32_t> (close);
            i = close + 1;
        }
        else if (c == '{')
        {
            // Lists do not nest: the first "}" closes the list.
            const auto close = part.find ('}', i + 1);
            if (close == std::string_view::npos)
                return false;
            token.kind = Kind::alternatives;
            token.begin = static_cast<std::uint32_t> (i + 1);
            token.end = static_cast<std::uint32_t> (close);
            i = close + 1;
        }
        else
        {
            // Every other byte, "]" and "}" included, is a literal.
            token.byte = c;
            ++i;
        }
        tokens.push_back (token);
    }
    return true;
}

bool setContains (std::string_view members, char byte, bool negated, std::uint64_t& steps) noexcept
{
    // Bytes compare as signed 8-bit values, ranges may be written either way round.
    const auto value = static_cast<std::int8_t> (byte);
    bool found = false;
    // The scan stops at the first member that holds; each member counts as one step.
    for (std::size_t k = 0; k < members.size() && ! found;)
    {
        ++steps;
        // A "-" with a byte on each side makes a range; a "-" at the start or end is a plain
        // member, so "a-" holds "a" and "-".
        if (k + 2 < members.size() && members[k + 1] == '-')
        {
            const auto a = static_cast<std::int8_t> (members[k]);
            const auto b = static_cast<std::int8_t> (members[k + 2]);
            found = value >= std::min (a, b) && value <= std::max (a, b);
            k += 3;
        }
        else
        {
            found = members[k] == byte;
            ++k;
        }
    }
    // Negation flips the result: "[!a-c]" accepts "d" and rejects "b".
    return found != negated;
}

/** Which (token, address byte) states a match can reach: one row of bits per address offset.
    Every move keeps or advances both positions, so filling rows in order of offset, and each
    row in order of token, visits each state once: the work is bounded by tokens × bytes. */
class ReachTable
{
public:
    // The token index runs from 0 to tokenCount inclusive, where the last value means every token
    // is used, hence the +1; rows cover offsets 0 to addressLength. For example, 3 tokens and a
    // 10-byte address need one word per row and 11 rows.
    ReachTable (std::size_t tokenCount, std::size_t addressLength)
        : wordsPerRow ((tokenCount + 1 + 63) / 64),
          bits (wordsPerRow * (addressLength + 1), 0)
    {
    }

    void mark (std::size_t token, std::size_t offset) noexcept
    {
        // The row is chosen by offset, the word by token / 64 and the bit by token % 64.
        bits[offset * wordsPerRow + token / 64] |= std::uint64_t (1) << (token % 64);
    }

    [[nodiscard]] bool reached (std::size_t token, std::size_t offset) const noexcept
    {
        return (bits[offset * wordsPerRow + token / 64] >> (token % 64)) & 1u;
    }

private:
    std::size_t wordsPerRow;
    std::vector<std::uint64_t> bits;
};
} // namespace

OscArgument makeStringArgument (std::string text)
{
    OscArgument argument;
    argument.tag = 's';
    argument.text = std::move (text);
    return argument;
}

void appendInt32BigEndian (std::vector<std::uint8_t>& bytes, std::int32_t value)
{
    // Shifting the unsigned bits keeps negative values well defined.
    const auto bits = static_cast<std::uint32_t> (value);
    bytes.push_back (static_cast<std::uint8_t> (bits >> 24));
    bytes.push_back (static_cast<std::uint8_t> (bits >> 16));
    bytes.push_back (static_cast<std::uint8_t> (bits >> 8));
    bytes.push_back (static_cast<std::uint8_t> (bits));
}

std::vector<std::uint8_t> encodeOscMessage (const OscMessage& message)
{
    std::vector<std::uint8_t> bytes;
    appendText (bytes, message.address);

    // The tag string is written even when there are no arguments.
    std::string tags (1, ',');
    for (const auto& argument : message.arguments)
        tags.push_back (argument.tag);
    appendText (bytes, tags);

    for (const auto& argument : message.arguments)
    {
        switch (argument.tag)
        {
            case 's':
            case 'S':
                appendText (bytes, argument.text);
                break;
            case 'b':
                // The size field holds the blob's unpadded length; the padding after it is left
                // for the reader to skip.
                appendInt32BigEndian (bytes, static_cast<std::int32_t> (argument.blob.size()));
                bytes.insert (bytes.end(), argument.blob.begin(), argument.blob.end());
                // Zeros are added only up to the next multiple of 4, whereas text always gets at
                // least one NUL.
                while (bytes.size() % fieldAlignment != 0)
                    bytes.push_back (0);
                break;
            case 'f':
            {
                // toFloat32 keeps the conversion in range; the bits are sent as an int32 so that
                // appendInt32BigEndian puts them in order.
                const float value = toFloat32 (argument.number);
                std::uint32_t bits = 0;
                std::memcpy (&bits, &value, sizeof (bits));
                appendInt32BigEndian (bytes, static_cast<std::int32_t> (bits));
                break;
            }
            case 'i':
                appendInt32BigEndian (bytes, toInt32 (argument.number));
                break;
            default:
                break; // the letter alone
        }
    }
    return bytes;
}

bool decodeOscPacket (const std::uint8_t* bytes, std::size_t length, std::vector<OscMessage>& output, int depth)
{
    // Eight bytes including the trailing NUL, as the padded string field "#bundle" has.
    static constexpr char bundleHead[8] = { '#', 'b', 'u', 'n', 'd', 'l', 'e', '\0' };
    static constexpr std::uint64_t bundleHeadAndTimeTag = 16;

    if (bytes == nullptr)
        return false;

    const auto size = static_cast<std::uint64_t> (length);
    // Anything shorter than the head, or not starting with it, is read as a single message.
    if (size < sizeof (bundleHead) || std::memcmp (bytes, bundleHead, sizeof (bundleHead)) != 0)
        return decodeMessage (bytes, size, output);

    // depth counts from 0, so depths 0 to 7 are accepted and a ninth nested level is rejected; so
    // is a bundle shorter than its head and time tag.
    if (depth > maxOscBundleDepth || size < bundleHeadAndTimeTag)
        return false;

    // The time tag is not used: a bundle's messages act at once, in packet order.
    std::uint64_t pos = bundleHeadAndTimeTag;
    // Each element is a 4-byte size followed by that many bytes; the loop goes on while a size
    // field still fits.
    while (size - pos >= 4)
    {
        const std::uint64_t elementSize = readUint32BigEndian (bytes + pos);
        // A size must keep the 4-byte alignment and fit in what follows its size field; the loop
        // condition keeps size - pos - 4 from wrapping.
        if (elementSize % fieldAlignment != 0 || elementSize > size - pos - 4)
            return false;
        // An element is a message or a nested bundle; an element of size 0 fails as a message
        // without an address.
        if (! decodeOscPacket (bytes + pos + 4, static_cast<std::size_t> (elementSize), output, depth + 1))
            return false;
        pos += 4 + elementSize;
    }
    // One to three bytes left after the last element reject the bundle.
    return pos == size;
}

bool matchOscPatternPart (std::string_view patternPart, std::string_view addressPart, OscMatchWork* work)
{
    using Kind = PatternToken::Kind;

    // An unclosed bracket rejects at once, before any table is built.
    std::vector<PatternToken> tokens;
    if (! tokenise (patternPart, tokens))
        return false;

    const std::size_t tokenCount = tokens.size();
    const std::size_t addressLength = addressPart.size();
    ReachTable table (tokenCount, addressLength);
    // The start state: no token used and no byte read.
    table.mark (0, 0);

    std::uint64_t steps = 0;
    // The row at addressLength is included so that tokens taking no byte, such as anyRun or an
    // empty alternative, can still reach the accepting state at the end.
    for (std::size_t offset = 0; offset <= addressLength; ++offset)
    {
        const bool bytesLeft = offset < addressLength;
        const char next = bytesLeft ? addressPart[offset] : '\0';

        // Tokens are visited in rising order, so a state marked for token t + 1 in this same row
        // is visited later in this pass.
        for (std::size_t t = 0; t < tokenCount; ++t)
        {
            if (! table.reached (t, offset))
                continue;
            ++steps;

            const auto& token = tokens[t];
            switch (token.kind)
            {
                case Kind::literal:
                    if (bytesLeft && next == token.byte)
                        table.mark (t + 1, offset + 1);
                    break;
                case Kind::anyByte:
                    if (bytesLeft)
                        table.mark (t + 1, offset + 1);
                    break;
                case Kind::set:
                    if (bytesLeft
                        && setContains (patternPart.substr (token.begin, token.end - token.begin), next, token.negated, steps))
                        table.mark (t + 1, offset + 1);
                    break;
                case Kind::anyRun:
                    table.mark (t + 1, offset); // the run ends here...
                    if (bytesLeft)
                        table.mark (t, offset + 1); // ...or takes one more byte
                    break;
                case Kind::alternatives:
                {
                    const auto list = patternPart.substr (token.begin, token.end - token.begin);
                    std::size_t from = 0;
                    for (;;)
                    {
                        const auto comma = list.find (',', from);
                        const auto alternative = list.substr (from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
                        steps += alternative.size();
                        // substr stops at the end of the address, so an alternative longer than
                        // the bytes left compares unequal; an empty one matches and marks the same
                        // row.
                        if (addressPart.substr (offset, alternative.size()) == alternative)
                            table.mark (t + 1, offset + alternative.size());
                        if (comma == std::string_view::npos)
                            break;
                        from = comma + 1;
                    }
                    break;
                }
            }
        }
    }

    if (work != nullptr)
        work->steps += steps;
    // A match means every token was used exactly when every address byte was. For example, "a*c"
    // against "abc" reaches (1,1); the anyRun there marks (2,1) and (1,2), then (2,2), and the
    // literal c marks (3,3).
    return table.reached (tokenCount, addressLength);
}

bool matchOscPattern (std::string_view pattern, std::string_view address, OscMatchWork* work)
{
    // Both sides must start with "/"; that slash is then dropped so each part is cut at the next
    // slash.
    if (pattern.empty() || pattern.front() != '/' || address.empty() || address.front() != '/')
        return false;

    pattern.remove_prefix (1);
    address.remove_prefix (1);

    const auto cutPart = [] (std::string_view& rest)
    {
        // Returns the text before the next slash and drops it together with that slash; without a
        // slash it takes all of the rest.
        const auto slash = rest.find ('/');
        const auto part = rest.substr (0, slash);
        rest.remove_prefix (slash == std::string_view::npos ? rest.size() : slash + 1);
        return part;
    };

    // A single trailing "/" is not a part: it leaves an empty remainder, like no slash at all.
    while (! pattern.empty() && ! address.empty())
        if (! matchOscPatternPart (cutPart (pattern), cutPart (address), work))
            return false;

    // If the part counts differ, one side is left nonempty, so "/a/b" against "/a" fails, while
    // "/a/" against "/a" passes because the trailing slash leaves nothing.
    return pattern.empty() && address.empty();
}
} // namespace zarn
