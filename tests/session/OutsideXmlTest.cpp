/*
 * Tests OutsideXml::screen, which gives a verdict on raw bytes before any parsing, and
 * OutsideXml::parse, which yields a tree only for text that passes the screen and is XML.
 */
#include "session/OutsideXml.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Opens depth elements and then closes them all, so nesting reaches exactly depth; 0 gives empty
// text.
std::string nested (int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text;
}

OutsideXml::Verdict screen (const std::string& text)
{
    return OutsideXml::screen (text.data(), text.size());
}
} // namespace

TEST (OutsideXml, ScreensBeforeAnythingIsParsed)
{
    using V = OutsideXml::Verdict;
    struct Case
    {
        const char* name;
        std::string text;
        V verdict;
    };
    // Angle brackets in comments, CDATA and quoted attribute values don't count as tags, and any
    // DOCTYPE or ENTITY declaration is refused. maxDepth levels pass and one more fails, and
    // maxBytes + 1 spaces fail on size alone.
    const Case cases[] = {
        { "a plain document", "<?xml version=\"1.0\"?>\r\n<a b=\"1\"><c/></a>", V::acceptable },
        { "comments and CDATA may hold angle brackets", "<a><!-- <b><b> --><![CDATA[<c><c>]]></a>", V::acceptable },
        { "a '>' inside an attribute", "<a b=\"x>y\" c='<'><d/></a>", V::acceptable },
        { "a DOCTYPE", "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>", V::declaration },
        { "an ENTITY alone", "<a><!ENTITY x \"y\"></a>", V::declaration },
        { "the deepest allowed nesting", nested (OutsideXml::maxDepth), V::acceptable },
        { "one level deeper", nested (OutsideXml::maxDepth + 1), V::tooDeep },
        { "forty thousand levels", nested (40000), V::tooDeep },
        { "self-closing tags add no depth", "<a>" + std::string (1000, ' ') + std::string (40000 / 4, 'x') + "<b/><b/></a>", V::acceptable },
        { "a tag that never closes", "<a b=\"1", V::malformed },
        { "a comment that never closes", "<a><!-- </a>", V::malformed },
        { "too large", std::string (OutsideXml::maxBytes + 1, ' '), V::tooLarge },
    };
    for (const auto& c : cases)
        EXPECT_EQ (screen (c.text), c.verdict) << c.name;
}

TEST (OutsideXml, ParsesOnlyWhatPassesTheScreen)
{
    // Anything the screen refuses, or that isn't XML, comes back as nullptr.
    EXPECT_NE (OutsideXml::parse (juce::String ("<a b=\"1\"/>")), nullptr);
    EXPECT_EQ (OutsideXml::parse (juce::String (nested (40000))), nullptr);
    EXPECT_EQ (OutsideXml::parse (juce::String ("<!DOCTYPE a><a/>")), nullptr);
    EXPECT_EQ (OutsideXml::parse (juce::String ("not xml")), nullptr);
}
