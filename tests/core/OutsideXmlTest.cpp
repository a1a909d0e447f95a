/*
 * Tests OutsideXml's screen, which gives a verdict on raw document bytes before any parser sees
 * them, and its UTF-8 well-formedness check. The first table runs the project limits over plain
 * documents, declarations, nesting depth, unclosed constructs, size, and text that is not
 * well-formed UTF-8. The second table checks isWellFormedUtf8 alone. The third passes a tiny
 * Limits value so that each separate limit can be crossed by one. The helpers build nested and
 * repeated text and wrap screen for std::string.
 */
#include "core/OutsideXml.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using V = OutsideXml::Verdict;

std::string repeated (const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Opens depth elements and closes them all; for example, nested (2) gives <a><a></a></a>, two
// levels deep.
std::string nested (int depth)
{
    return repeated ("<a>", depth) + repeated ("</a>", depth);
}

/** C0 BC: the overlong two-byte form of '<', which a lenient UTF-8 reader decodes as '<'. */
const std::string overlongOpen = "\xc0\xbc";

// Passes the length with the bytes, so text holding a zero byte is screened whole.
OutsideXml::Verdict screen (const std::string& text, const OutsideXml::Limits& limits = OutsideXml::projectLimits)
{
    return OutsideXml::screen (text.data(), text.size(), limits);
}
} // namespace

TEST (OutsideXml, ScreensBeforeAnythingIsParsed)
{
    struct Case
    {
        const char* name;
        std::string text;
        V verdict;
    };
    // The two depth rows bracket maxDepth: nested (maxDepth) must pass and one level more must
    // not, so a depth count off by one fails one of them.
    const Case cases[] = {
        { "a plain document", "<?xml version=\"1.0\"?>\r\n<a b=\"1\"><c/></a>", V::acceptable },
        { "comments and CDATA may hold angle brackets", "<a><!-- <b><b> --><![CDATA[<c><c>]]></a>", V::acceptable },
        { "a '>' inside an attribute", "<a b=\"x>y\" c='>'><d/></a>", V::acceptable },
        { "names and values beyond ASCII", "<a n\xc3\xa9=\"\xe2\x82\xac \xf0\x9d\x84\x9e\"/>", V::acceptable },
        { "a DOCTYPE", "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>", V::declaration },
        { "an ENTITY alone", "<a><!ENTITY x \"y\"></a>", V::declaration },
        { "the deepest allowed nesting", nested (OutsideXml::maxDepth), V::acceptable },
        { "one level deeper", nested (OutsideXml::maxDepth + 1), V::tooDeep },
        { "forty thousand levels", nested (40000), V::tooDeep },
        { "self-closing tags add no depth", "<a>" + repeated ("<b/>", 40000) + "</a>", V::acceptable },
        { "a tag that never closes", "<a b=\"1", V::malformed },
        { "a comment that never closes", "<a><!-- </a>", V::malformed },
        { "too large", std::string (OutsideXml::maxBytes + 1, ' '), V::tooLarge },
        // The framework's reader gives up on a tag at the first character it cannot take and
        // reads on from there, so a '<' in a tag opens an element the tag would hide.
        { "a '<' inside a tag", "<a <b>x</b></a>", V::malformed },
        { "nesting hidden in a quoted value", "<r><a \"" + nested (40000) + "\"></a></r>", V::malformed },
        // Every spelling of '<' counts: text that is not well-formed UTF-8 is refused first.
        { "nesting spelled in the overlong form", "<?xml version=\"1.0\"?>" + repeated (overlongOpen + "a>", 30000), V::notUtf8 },
        { "a DOCTYPE spelled in the overlong form", overlongOpen + "!DOCTYPE a [" + overlongOpen + "!ENTITY s \"0.123\">]><a>&s;</a>", V::notUtf8 },
        { "a stray continuation byte", "<a>\xbc"
                                       "b></a>",
          V::notUtf8 },
    };
    // EXPECT with the case name reports each failing row by name and carries on with the rest.
    for (const auto& c : cases)
        EXPECT_EQ (screen (c.text), c.verdict) << c.name;
}

TEST (OutsideXml, AcceptsOnlyWellFormedUtf8)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        bool wellFormed;
    };
    const Case cases[] = {
        { "ASCII", "<a b=\"1\"/>", true },
        { "the longest forms of each length", "\xdf\xbf\xef\xbf\xbf\xf4\x8f\xbf\xbf", true },
        { "the shortest forms of each length", "\xc2\x80\xe0\xa0\x80\xf0\x90\x80\x80", true },
        { "a zero byte is a character", std::string ("a\0b", 3), true },
        { "overlong two bytes (C0)", "\xc0\xbc", false },
        { "overlong two bytes (C1)", "\xc1\xbf", false },
        { "overlong three bytes", "\xe0\x80\xbc", false },
        { "overlong four bytes", "\xf0\x80\x80\xbc", false },
        { "a surrogate", "\xed\xa0\x80", false },
        { "above U+10FFFF", "\xf4\x90\x80\x80", false },
        { "a lead byte of no form (F5)", "\xf5\x80\x80\x80", false },
        { "FE and FF", "\xfe\xff", false },
        { "a continuation byte with no lead", "a\x80", false },
        { "a sequence cut by the end", "\xe2\x82", false },
        { "a sequence cut by another character", "\xe2\x82<", false },
    };
    // The length is passed explicitly, so the row with a zero byte inside is checked over all
    // three bytes.
    for (const auto& c : cases)
        EXPECT_EQ (OutsideXml::isWellFormedUtf8 (c.bytes.data(), c.bytes.size()), c.wellFormed) << c.name;
}

TEST (OutsideXml, EachKindOfDocumentHasItsOwnLimits)
{
    // Going by the rows below, this value allows 64 bytes, a depth of 2, three elements, two
    // attributes and two references, and each failing row goes one past a single limit. For
    // example, the byte row is 3 + 58 + 4 = 65 bytes, and the element row has a root and three
    // children, four elements.
    constexpr OutsideXml::Limits small { 64, 2, 3, 2, 2 };
    struct Case
    {
        const char* name;
        std::string text;
        V verdict;
    };
    const Case cases[] = {
        { "within every limit", "<r a='&lt;&gt;'><k/><k b=''/></r>", V::acceptable },
        { "one element more", "<r><k/><k/><k/></r>", V::tooManyElements },
        { "a self-closing element adds no depth", "<r><k><v/></k></r>", V::acceptable },
        { "one level more", "<r><k><v></v></k></r>", V::tooDeep },
        { "one byte more", "<r>" + std::string (58, ' ') + "</r>", V::tooLarge },
        { "one attribute more", "<r a='1' b='2' c='3'/>", V::tooManyAttributes },
        { "an '=' inside a value is no attribute", "<r a='=' b='=='/>", V::acceptable },
        { "one reference more, in a value", "<r a='&lt;&lt;&lt;'/>", V::tooManyReferences },
        { "one reference more, in text", "<r>&#10;&#10;&#10;</r>", V::tooManyReferences },
    };
    for (const auto& c : cases)
        EXPECT_EQ (screen (c.text, small), c.verdict) << c.name;

    // The project's own: far beyond any project, far below what keeps a host busy.
    EXPECT_EQ (screen ("<r>" + repeated ("<k/>", (int) OutsideXml::maxProjectItems) + "</r>"), V::tooManyElements);
    // Both rows cross a project limit by one. The root plus maxProjectItems children above make
    // maxProjectItems + 1 elements, and here maxProjectItems + 1 references sit in a single value.
    EXPECT_EQ (screen ("<r a=\"" + repeated ("&lt;", (int) OutsideXml::maxProjectItems + 1) + "\"/>"), V::tooManyReferences);
}
