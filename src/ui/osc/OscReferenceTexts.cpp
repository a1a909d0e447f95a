/*
 * Turns address kinds, settings and OSC messages into the fixed texts of the OSC reference. These
 * are the section names, the quantise readout in bars and beats, a message as one line, a
 * parameter value, the reason an alias is refused and the send-back summary. Each function works
 * only from its arguments plus two local helpers, one trimming a fixed-decimal number and one
 * printing with "%g". No state is shared, so the calls may come in any order.
 */
#include "ui/osc/OscReferenceTexts.h"

#include <cmath>
#include <cstdio>
#include <numeric>

namespace OscReferenceTexts
{
namespace
{
constexpr int sixteenthsPerBar = 16;

/** A number with at most decimals places, trailing zeros and a trailing point dropped. */
juce::String trimmedNumber (double value, int decimals)
{
    // With decimals 2, the value 2.5 first prints as "2.50" and ends as "2.5", and 4 ends as "4";
    // the point check keeps the zeros of a whole number printed with no decimals, such as "10".
    auto text = juce::String (value, decimals);
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    // A small negative value that rounds to zero prints as "-0" and is shown as "0".
    return text == "-0" ? juce::String ("0") : text;
}

juce::String printed (double value)
{
    char buffer[32];
    // "%g" gives at most six significant digits and drops trailing zeros.
    std::snprintf (buffer, sizeof (buffer), "%g", value);
    return buffer;
}
} // namespace

juce::String sectionName (zarn::OscAddressKind kind)
{
    using Kind = zarn::OscAddressKind;
    switch (kind)
    {
        case Kind::tapeCommand:
            return "TAPE ACTIONS";
        case Kind::globalCommand:
        case Kind::globalParameter:
        case Kind::refresh:
            return "GLOBAL";
        case Kind::tapeParameter:
            return "TAPE VALUES";
        case Kind::groupCommand:
        case Kind::groupParameter:
            return "GROUPS";
        case Kind::playHead:
        case Kind::tapeState:
        case Kind::clipboard:
            return "TAPES";
    }
    // Reached only for a value outside the enumerators listed above.
    return {};
}

juce::String quantizeOffText (bool startAllMode)
{
    return startAllMode ? "off: exactly at the press" : "off: at once";
}

juce::String quantizeReadout (int v, bool startAllMode, double beatsPerBar)
{
    if (v < 1)
        return quantizeOffText (startAllMode);
    // In the Start all mode one whole bar reads as the settings' choice instead of a length.
    if (startAllMode && v == sixteenthsPerBar)
        return "the settings' choice";

    // Example with v = 17 and 4 beats per bar: whole 1 and fraction 1, gcd 1, giving "1 1/16
    // bars"; beats 17 * 4 / 16 = 4.25.
    const int whole = v / sixteenthsPerBar;
    const int fraction = v % sixteenthsPerBar;
    juce::String bars;
    if (whole > 0)
        bars << whole;
    if (fraction > 0)
    {
        // Reduces the fraction, so 8 sixteenths read "1/2" and 12 read "3/4".
        const int divisor = std::gcd (fraction, sixteenthsPerBar);
        if (whole > 0)
            bars << " ";
        bars << fraction / divisor << "/" << sixteenthsPerBar / divisor;
    }
    // Up to and including 16 sixteenths the unit is singular, so "1/2 bar" and "1 bar" but "1 1/16
    // bars".
    bars << (v < sixteenthsPerBar + 1 ? " bar" : " bars");

    const double beats = v * beatsPerBar / sixteenthsPerBar;
    return bars + juce::String::fromUTF8 (" \xc2\xb7 ") + trimmedNumber (beats, 2) + (std::abs (beats - 1.0) < 1e-9 ? " beat" : " beats");
}

juce::String messageText (const zarn::OscMessage& message)
{
    auto text = juce::String::fromUTF8 (message.address.c_str());
    for (const auto& argument : message.arguments)
        switch (argument.tag)
        {
            case 'i':
            case 'h':
            case 'f':
            case 'd':
            case 'T':
            case 'F':
                // Every numeric tag prints through a float, so a double or 64-bit argument shows
                // at float precision.
                text << " " << printed ((double) (float) argument.number);
                break;
            case 's':
            case 'S':
                text << " \"" << juce::String::fromUTF8 (argument.text.c_str()) << "\"";
                break;
            default:
                break;
        }
    return text;
}

juce::String valueText (float value)
{
    return trimmedNumber (value, 3);
}

juce::String aliasRefusal (const juce::String& alias, int tape, const std::array<juce::String, 4>& aliases)
{
    static const juce::String notAllowed { "not allowed" };
    // The slot is checked before the empty test, so a slot outside the array refuses even an empty
    // alias.
    if (tape < 0 || tape >= (int) aliases.size())
        return notAllowed;
    if (alias.isEmpty())
        return {};
    if (alias.containsOnly ("0123456789") || alias.containsAnyOf (" #*,/?[]{}~"))
        return notAllowed;
    // Only other slots are compared, so a tape keeping its own alias is accepted.
    for (int other = 0; other < (int) aliases.size(); ++other)
        if (other != tape && aliases[(std::size_t) other] == alias)
            return "another tape has it";
    return {};
}

juce::String feedbackSummary (bool all, const std::vector<SummaryTape>& tapes, const juce::StringArray& groups)
{
    if (all)
        return "Sent back for every tape.";
    if (tapes.empty() && groups.isEmpty())
        return "Nothing is sent back.";

    juce::StringArray tapeItems;
    for (const auto& tape : tapes)
        tapeItems.add (juce::String (tape.number) + (tape.alias.isNotEmpty() ? " (" + tape.alias + ")" : juce::String()));

    juce::String text ("Sent back for ");
    if (! tapeItems.isEmpty())
        text << (tapeItems.size() == 1 ? "tape " : "tapes ") << tapeItems.joinIntoString (", ");
    if (! groups.isEmpty())
        text << (tapeItems.isEmpty() ? "" : " and ") << "the tapes in " << groups.joinIntoString (", ");
    return text + ".";
}
} // namespace OscReferenceTexts
