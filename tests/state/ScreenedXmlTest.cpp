/*
 * Checks that ScreenedXml::parse returns an element only for input its screen lets through. A
 * plain element and a UTF-8 text node come back intact. Deep tag nesting, tags packed after a
 * quote inside a tag, a long run of one repeated byte pattern, a DOCTYPE that defines an entity,
 * and text that is not XML each yield nullptr.
 */
#include "state/ScreenedXml.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::unique_ptr<juce::XmlElement> parse (const std::string& text)
{
    return ScreenedXml::parse (text.data(), text.size());
}

std::string repeated (const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}
} // namespace

TEST (ScreenedXml, ParsesOnlyWhatPassesTheScreen)
{
    const auto plain = parse ("<a b=\"1\"/>");
    ASSERT_NE (plain, nullptr);
    EXPECT_EQ (plain->getIntAttribute ("b"), 1);
    EXPECT_EQ (parse ("<a>\xc3\xa9</a>")->getAllSubText(), juce::String (juce::CharPointer_UTF8 ("\xc3\xa9")));

    // Each of these would take the framework's reader down or into a DOCTYPE's entities.
    EXPECT_EQ (parse (repeated ("<a>", 100000)), nullptr);
    EXPECT_EQ (parse ("<r><a \"" + repeated ("<b>", 100000) + "\"></a></r>"), nullptr);
    EXPECT_EQ (parse (repeated ("\xc0\xbc"
                                "a>",
                                100000)),
               nullptr);
    EXPECT_EQ (parse ("<!DOCTYPE a [<!ENTITY s \"0.123\">]><a v=\"&s;\"/>"), nullptr);
    EXPECT_EQ (parse ("not xml"), nullptr);
}
