#pragma once

#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>

// Names for the cases of parameterised tests, so that the test list and a failure say which
// case it is rather than the parameter's bytes. GoogleTest takes letters, digits and
// underscores only, and every name of one instantiation must differ.
namespace zarn::test
{
/** The letters and digits of a description, each run of anything else one underscore:
    "65 ms ahead, inside two blocks" becomes "65_ms_ahead_inside_two_blocks". */
inline std::string caseName (const std::string& description)
{
    std::string name;
    bool gap = false;
    for (const char c : description)
    {
        if (std::isalnum (static_cast<unsigned char> (c)) == 0)
        {
            gap = true;
            continue;
        }
        if (gap && ! name.empty())
            name += '_';
        name += c;
        gap = false;
    }
    return name.empty() ? std::string ("empty") : name;
}

/** A number as a name: "minus" for its sign, "p" for its point, no trailing zeros (-0.25 becomes
    "minus0p25", 4096 "4096"); "nan" and "inf" as such. */
inline std::string numberName (double value)
{
    if (std::isnan (value))
        return "nan";
    std::string sign = std::signbit (value) ? "minus" : "";
    if (std::isinf (value))
        return sign + "inf";
    char text[64];
    std::snprintf (text, sizeof (text), "%.6g", std::abs (value));
    std::string name = sign;
    for (const char* c = text; *c != 0; ++c)
        name += *c == '.' ? 'p' : (*c == '-' ? 'm' : (*c == '+' ? 'p' : *c));
    return name;
}

/** A description that may repeat within its cases once made a name: with the case's number. */
inline std::string numberedCaseName (const std::string& description, std::size_t index)
{
    return caseName (description) + "_" + std::to_string (index);
}

/** For cases whose parameter describes itself in a field `name`. */
struct NamedCases
{
    template <typename Info>
    std::string operator() (const Info& info) const
    {
        return caseName (info.param.name);
    }
};

/** For cases that are block sizes. */
struct BlockSizeNames
{
    template <typename Info>
    std::string operator() (const Info& info) const
    {
        return "blocksOf" + std::to_string (info.param);
    }
};
} // namespace zarn::test
