/*
 * Turns one received OscMessage into requests for the looper and holds them in a locked queue
 * until they are taken. makeRequests splits the address at slashes, removes a trailing "~" grid
 * suffix through gridOfSuffix, rewrites numeric ranges with expandNumericRange, and compares the
 * result with the entries of the address table, per tape or per group where an entry has one. Each
 * match becomes a request: startRequest builds it, takeArguments checks it against its arguments
 * and applyGridRules adjusts it. OscRequestQueue::push keeps only the latest ungridded tape or
 * global parameter value and drops requests beyond its limit, and takeAll hands everything over at
 * once.
 */
#include "remote/OscDispatch.h"

#include "core/DiagnosticTrace.h"
#include "remote/OscAddresses.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace zarn
{
namespace
{
using Kind = OscAddressKind;

// If any of these bytes is in the rewritten address, matching goes through matchOscPattern instead
// of plain comparison.
constexpr std::string_view wildcardBytes = "*?[]{}";

// A grid is a multiple of a sixteenth of a bar, from one sixteenth to eight bars.
constexpr double gridStepsPerBar = 16.0;
// Slightly above 8, so that 8 bars written with rounding error still pass.
constexpr double longestGridBars = 8.000000001;
// How far 16 × bars may lie from a whole number of sixteenths.
constexpr double gridStepTolerance = 0.000001;
// Once the step count is whole, this demands at least one sixteenth.
constexpr double shortestGridSteps = 0.5;

// These digit limits keep digitsValue at 999 at most, far from int overflow.
constexpr int maxTapeNumberDigits = 3;
constexpr int maxRangeDigits = 3;
constexpr std::size_t shortestRangePart = 5; // "[a-b]"

bool isAllDigits (std::string_view text) noexcept
{
    // An empty string does not count as all digits.
    return ! text.empty() && std::all_of (text.begin(), text.end(), [] (char c)
                                          { return c >= '0' && c <= '9'; });
}

int digitsValue (std::string_view digits) noexcept
{
    int value = 0;
    for (const char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

bool isNumericTag (char tag) noexcept
{
    return tag == 'i' || tag == 'f' || tag == 'd' || tag == 'h' || tag == 'T' || tag == 'F';
}

bool isStringTag (char tag) noexcept
{
    return tag == 's' || tag == 'S';
}

// The value of a numeric argument as the looper uses it.
float numericValue (const OscArgument& argument) noexcept
{
    // T and F have no data, so they are read as 1 and 0 here rather than from number.
    if (argument.tag == 'T')
        return 1.0f;
    if (argument.tag == 'F')
        return 0.0f;
    return static_cast<float> (argument.number);
}

bool isTapeKind (Kind kind) noexcept
{
    return kind == Kind::tapeCommand || kind == Kind::tapeParameter;
}

bool isGroupKind (Kind kind) noexcept
{
    return kind == Kind::groupCommand || kind == Kind::groupParameter;
}

bool isParameterKind (Kind kind) noexcept
{
    return kind == Kind::tapeParameter || kind == Kind::globalParameter || kind == Kind::groupParameter;
}

bool matches (std::string_view working, bool wildcards, const std::string& address)
{
    // Without wildcards a plain equality test is enough, and no match table is allocated.
    return wildcards ? matchOscPattern (working, address) : working == address;
}

/** Whether the working address (without wildcards) names a tape through an entry whose
    pattern holds "<n>"; the tape number, or -1. */
int tapeOfLiteralAddress (const OscTargets& targets, std::string_view pattern, std::string_view working)
{
    // For example, with pattern "/x/<n>/y" and working "/x/2/y", the prefix "/x/" and the suffix
    // "/y" are cut off and "2" is resolved.
    constexpr std::string_view placeholder = "<n>";
    const auto at = pattern.find (placeholder);
    if (at == std::string_view::npos)
        return -1;

    const auto prefix = pattern.substr (0, at);
    const auto suffix = pattern.substr (at + placeholder.size());
    // The size test also rejects an empty name between prefix and suffix.
    if (working.size() <= prefix.size() + suffix.size() || working.substr (0, prefix.size()) != prefix
        || working.substr (working.size() - suffix.size()) != suffix)
        return -1;

    const auto name = working.substr (prefix.size(), working.size() - prefix.size() - suffix.size());
    // A name may not span more than one part.
    if (name.find ('/') != std::string_view::npos)
        return -1;
    return OscDispatch::resolveTapeName (targets, name);
}

/** The request of one match before its arguments are checked. */
OscRequest startRequest (const OscAddress& entry, int entryIndex, int target, int client, bool wildcards)
{
    OscRequest request;
    request.entryIndex = entryIndex;
    // Only tape and group entries have a target; all others get -1, which is also copied into the
    // tape number and the group index.
    request.target = isTapeKind (entry.kind) || isGroupKind (entry.kind) ? target : -1;
    request.loop.type = entry.tapeCommand;
    request.loop.tapeNumber = request.target;
    request.global.kind = entry.globalCommand;
    request.group.op = entry.groupOp;
    request.group.groupIndex = request.target;
    request.addressHasWildcards = wildcards;
    request.client = client;
    return request;
}

/** Checks the arguments against the entry and fills in what they say. False when the match
    makes no request at all (a trigger with a zero argument: a button's release). */
bool takeArguments (const OscTargets& targets, const OscAddress& entry, const std::vector<OscArgument>& arguments,
                    OscRequest& request)
{
    using Global = GlobalCommand::Kind;
    using Tape = LoopCommand::Type;

    const auto count = arguments.size();
    const auto allNumeric = std::all_of (arguments.begin(), arguments.end(), [] (const OscArgument& a)
                                         { return isNumericTag (a.tag); });

    if (isParameterKind (entry.kind))
    {
        // A parameter needs exactly one finite numeric argument; otherwise the request is still
        // made but is not accepted.
        request.accepted = count == 1 && allNumeric && std::isfinite (numericValue (arguments[0]));
        if (request.accepted)
            request.parameterValue = request.group.value = numericValue (arguments[0]);
        // A parameter never returns false: a zero is a value like any other.
        return true;
    }

    if (entry.kind == Kind::globalCommand)
    {
        switch (entry.globalCommand)
        {
            case Global::syncHostTempo:
                // Tempo sync takes no arguments.
                request.accepted = count == 0;
                return true;
            case Global::setTempo:
                // One or two numbers; a missing second one becomes 0.
                request.accepted = (count == 1 || count == 2) && allNumeric;
                if (request.accepted)
                {
                    request.global.value1 = numericValue (arguments[0]);
                    request.global.value2 = count == 2 ? numericValue (arguments[1]) : 0.0f;
                }
                return true;
            case Global::start:
                // Start needs one finite number, which applyGridRules later compares with 0.5.
                request.accepted = count == 1 && allNumeric && std::isfinite (numericValue (arguments[0]));
                if (request.accepted)
                    request.global.value1 = numericValue (arguments[0]);
                return true;
            default:
                break;
        }
    }

    // Every other entry is a trigger: a zero (a button's release) does nothing at all.
    for (const auto& argument : arguments)
        if (isNumericTag (argument.tag) && numericValue (argument) == 0.0f)
            return false;

    // From here on a request is always made, and an argument that is not understood only clears
    // accepted: a trigger with 1 is accepted, a trigger with 0 has already made no request, and a
    // stray word gives a rejected request.
    request.accepted = true;
    const bool isEntryCommand = entry.kind == Kind::tapeCommand;
    const auto type = entry.tapeCommand;
    bool sourceSet = false;

    for (const auto& argument : arguments)
    {
        // Nonzero numbers were allowed above and mean nothing more here.
        if (isNumericTag (argument.tag))
            continue;
        // A tag that is neither numeric nor string rejects the request, but the scan goes on.
        if (! isStringTag (argument.tag))
        {
            request.accepted = false;
            continue;
        }

        const auto& word = argument.text;
        // For merge, "once" sets choice 1 and "repeat" sets choice 2.
        if (isEntryCommand && type == Tape::merge && (word == "once" || word == "repeat"))
        {
            request.loop.mergeChoice = word == "once" ? 1 : 2;
            continue;
        }
        // The first word that names a tape, by number or alias, becomes the source of a paste or
        // merge; later words are not taken as a source.
        if (isEntryCommand && (type == Tape::paste || type == Tape::merge) && ! sourceSet)
        {
            if (const auto source = OscDispatch::resolveTapeName (targets, word); source >= 0)
            {
                request.loop.sourceTape = source;
                sourceSet = true;
                continue;
            }
        }
        // For stopRecord, "bar" sets choice 1 and "press" sets choice 2.
        if (isEntryCommand && type == Tape::stopRecord && (word == "bar" || word == "press"))
        {
            request.loop.stopChoice = word == "bar" ? 1 : 2;
            continue;
        }
        // What follows the stop or capture: "play" is 1 and "overdub" is 2.
        if (isEntryCommand && (type == Tape::stopRecord || type == Tape::capture) && (word == "play" || word == "overdub"))
        {
            request.loop.thenChoice = word == "play" ? 1 : 2;
            continue;
        }
        // -1 marks that startAll uses its own setting; applyGridRules rejects it when a grid is
        // also given.
        if (entry.kind == Kind::globalCommand && entry.globalCommand == Global::startAll && word == "setting")
        {
            request.global.value1 = -1.0f;
            continue;
        }
        // Any other word rejects the request.
        request.accepted = false;
    }
    return true;
}

/** The rules of the "~" suffix, after the arguments were taken. */
void applyGridRules (const OscAddress& entry, double grid, bool badGrid, bool wildcards, OscRequest& request)
{
    using Global = GlobalCommand::Kind;
    using Tape = LoopCommand::Type;

    // The grid is copied first; the startAll and start cases below move it into their own values
    // and clear it.
    request.grid = grid;
    // A suffix that did not parse rejects the request, and refresh takes no grid.
    if (badGrid || (entry.kind == Kind::refresh && grid > 0.0))
        request.accepted = false;

    if (entry.kind == Kind::globalCommand && entry.globalCommand == Global::startAll && grid > 0.0)
    {
        // StartAll takes its grid as its own value: the nearest line of a grid below one bar.
        request.accepted = request.accepted && request.global.value1 >= 0.0f && grid < 1.0;
        request.global.value1 = static_cast<float> (grid);
        request.grid = 0.0;
    }

    // Only a start whose value is at least 0.5 takes the grid as its start grid; a smaller value
    // leaves it in request.grid.
    if (entry.kind == Kind::globalCommand && entry.globalCommand == Global::start && grid > 0.0
        && request.global.value1 >= 0.5f)
    {
        // A start waits for its line by itself: the grid becomes its start grid.
        request.global.value2 = static_cast<float> (grid);
        request.grid = 0.0;
    }

    if (entry.kind == Kind::tapeCommand && wildcards && (entry.tapeCommand == Tape::copy || entry.tapeCommand == Tape::move))
        request.accepted = false; // marking every tape at once makes no sense: only the last would stay marked
}
} // namespace

//==============================================================================
double OscDispatch::gridOfSuffix (std::string_view text)
{
    // 0 means no valid grid; makeRequests rejects every "~" suffix that gives it, including a "~"
    // alone.
    if (text.empty())
        return 0.0;

    // strtod needs a NUL-ended buffer, which a string_view does not promise.
    const std::string copy (text);
    char* end = nullptr;
    const double x = std::strtod (copy.c_str(), &end);
    // The whole text must be a number: "0.5x" and "nan" both give 0.
    if (end != copy.c_str() + copy.size() || ! std::isfinite (x))
        return 0.0;

    const double steps = gridStepsPerBar * x;
    const double rounded = std::round (steps); // halves away from zero
    // For example, "0.25" gives 4 steps and returns 0.25; "0.3" gives 4.8 steps, which is not
    // whole, and returns 0; "0", "-1" and "9" are out of range.
    if (x > longestGridBars || std::abs (steps - rounded) > gridStepTolerance || steps < shortestGridSteps)
        return 0.0;
    // Returning the rounded count removes any parsing error: "0.0625" gives exactly one sixteenth.
    return rounded / gridStepsPerBar;
}

std::string OscDispatch::expandNumericRange (std::string_view part, int numberCount)
{
    // Only a whole part of the form "[a-b]" or "[!a-b]" is rewritten; anything else, such as
    // "[ab]" or "x[1-2]", goes to the pattern matcher unchanged.
    if (part.size() < shortestRangePart || part.front() != '[' || part.back() != ']')
        return std::string (part);

    auto body = part.substr (1, part.size() - 2);
    // body is never empty, because the part has at least five bytes.
    const bool negated = body.front() == '!';
    if (negated)
        body.remove_prefix (1);

    const auto dash = body.find ('-');
    if (dash == std::string_view::npos)
        return std::string (part);
    const auto first = body.substr (0, dash);
    const auto second = body.substr (dash + 1);
    // Each bound must be one to three digits.
    if (! isAllDigits (first) || ! isAllDigits (second) || first.size() > maxRangeDigits || second.size() > maxRangeDigits)
        return std::string (part);

    const int a = digitsValue (first);
    const int b = digitsValue (second);
    // Spans wider than maxRangeSpan are left to the matcher as a byte set.
    if (std::abs (b - a) > maxRangeSpan)
        return std::string (part);

    // A range may be written either way round.
    const int low = std::min (a, b);
    const int high = std::max (a, b);
    std::string list = "{";
    const auto add = [&list] (int number)
    {
        if (list.size() > 1)
            list += ',';
        list += std::to_string (number);
    };

    // Negated: every number from 0 up to numberCount - 1 that lies outside the range. For example,
    // "[!1-2]" with numberCount 4 gives "{0,3}".
    if (negated)
    {
        for (int n = 0; n < numberCount; ++n)
            if (n < low || n > high)
                add (n);
    }
    else
    {
        // "[2-4]" gives "{2,3,4}", which the matcher reads as alternatives, so a number with
        // several digits, such as 10, matches as a whole.
        for (int n = low; n <= high; ++n)
            add (n);
    }
    return list + "}";
}

int OscDispatch::resolveTapeName (const OscTargets& targets, std::string_view name)
{
    // Digits name a tape by number; leading zeros are allowed, so "01" is tape 1.
    if (isAllDigits (name))
    {
        // More than three digits cannot name a tape and would strain digitsValue.
        if (name.size() > maxTapeNumberDigits)
            return -1;
        const int number = digitsValue (name);
        return number < targets.tapeCount() ? number : -1;
    }

    // Otherwise the name must equal a nonempty alias; when aliases repeat, the lowest tape wins.
    for (int tape = 0; tape < targets.tapeCount(); ++tape)
        if (const auto& alias = targets.aliases[(std::size_t) tape]; ! alias.empty() && alias == name)
            return tape;
    return -1;
}

void OscDispatch::makeRequests (const OscTargets& targets, const OscMessage& message, int client, std::vector<OscRequest>& out)
{
    const std::string_view address = message.address;
    // An address that does not start with "/" makes no request.
    if (address.empty() || address.front() != '/')
        return;

    // Parts between slashes; empty parts are kept, but not a last one (a trailing slash).
    std::vector<std::string> parts;
    for (std::size_t from = 1;;)
    {
        const auto slash = address.find ('/', from);
        const auto part = address.substr (from, slash == std::string_view::npos ? std::string_view::npos : slash - from);
        // An overlong part, or too many parts, drops the whole message before anything more is
        // stored.
        if (part.size() > maxPartBytes || parts.size() > maxParts)
            return;
        parts.emplace_back (part);
        if (slash == std::string_view::npos)
            break;
        from = slash + 1;
    }
    // Only a last empty part is removed; "/a//b" keeps its empty middle part.
    if (parts.back().empty())
        parts.pop_back();
    if (parts.size() > maxParts)
        return;

    double grid = 0.0;
    bool badGrid = false;
    // A last part that starts with "~" is the grid suffix and is not matched against the table; a
    // bad suffix still lets matching go on, so the request is made and then rejected.
    if (! parts.empty() && ! parts.back().empty() && parts.back().front() == '~')
    {
        grid = gridOfSuffix (std::string_view (parts.back()).substr (1));
        badGrid = grid <= 0.0;
        parts.pop_back();
    }
    if (parts.empty())
        return;

    // Negated ranges count up to the larger of the tape and group counts, so one rewrite serves
    // both kinds of entry.
    const int rangeCount = std::max (targets.tapeCount(), static_cast<int> (targets.groupCount));
    std::string working;
    for (const auto& part : parts)
    {
        working += '/';
        working += expandNumericRange (part, rangeCount);
    }
    // Wildcards are looked for after ranges became braces, so a range always matches as a pattern.
    const bool wildcards = working.find_first_of (wildcardBytes) != std::string::npos;

    const auto& table = oscAddressTable();
    std::vector<int> hits;
    for (std::size_t index = 0; index < table.size(); ++index)
    {
        const auto& entry = table[index];
        // These kinds make no request from an incoming message.
        if (entry.kind == Kind::playHead || entry.kind == Kind::tapeState || entry.kind == Kind::clipboard)
            continue;

        hits.clear();
        // Group entries are expanded for each group index and compared; aliases play no part here.
        if (isGroupKind (entry.kind))
        {
            for (int group = 0; group < targets.groupCount; ++group)
                if (matches (working, wildcards, expandOscAddress (entry, group)))
                    hits.push_back (group);
        }
        else if (isTapeKind (entry.kind) && ! wildcards)
        {
            // Without wildcards the tape is read straight out of the address, by number or alias,
            // instead of trying every tape.
            if (const auto tape = tapeOfLiteralAddress (targets, entry.pattern, working); tape >= 0)
                hits.push_back (tape);
        }
        else if (isTapeKind (entry.kind))
        {
            for (int tape = 0; tape < targets.tapeCount(); ++tape)
            {
                const auto& alias = targets.aliases[(std::size_t) tape];
                // With wildcards each tape is tried under its number and, when it has one, under
                // its alias; a tape that matches either way counts once.
                if (matchOscPattern (working, expandOscAddress (entry, tape))
                    || (! alias.empty() && matchOscPattern (working, expandOscAddress (entry, tape, alias))))
                    hits.push_back (tape);
            }
        }
        else if (matches (working, wildcards, entry.pattern))
        {
            // Entries without a target match as a whole and get target -1.
            hits.push_back (-1);
        }

        for (const auto target : hits)
        {
            auto request = startRequest (entry, static_cast<int> (index), target, client, wildcards);
            // A trigger's zero argument makes no request for this hit.
            if (! takeArguments (targets, entry, message.arguments, request))
                continue;
            applyGridRules (entry, grid, badGrid, wildcards, request);
            out.push_back (request);
        }
    }
}

//==============================================================================
void OscRequestQueue::push (const std::vector<OscRequest>& requests)
{
    // Drops are counted inside the lock but traced after it, so tracing never holds the mutex.
    std::uint64_t droppedNow = 0;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto& table = oscAddressTable();
        for (const auto& request : requests)
        {
            // entryIndex is an index into the address table, as makeRequests sets it.
            const auto kind = table[(std::size_t) request.entryIndex].kind;
            // An ungridded tape or global parameter replaces the waiting request with the same
            // entry and target, so only the latest value is kept; gridded requests and group
            // parameters always join the queue.
            if ((kind == Kind::tapeParameter || kind == Kind::globalParameter) && request.grid == 0.0)
            {
                const auto same = std::find_if (waiting.begin(), waiting.end(), [&request] (const OscRequest& w)
                                                { return w.entryIndex == request.entryIndex && w.target == request.target && w.grid == 0.0; });
                if (same != waiting.end())
                {
                    *same = request;
                    continue;
                }
            }

            // Beyond maxRequests new requests are dropped; waiting ones are never removed.
            if (waiting.size() < maxRequests)
                waiting.push_back (request);
            else
                ++droppedNow;
        }
    }

    constexpr std::uint64_t traceEvery = 1000;
    // The running total is traced on the first drop and on every thousandth, so at counts 1, 1000,
    // 2000 and so on.
    for (std::uint64_t n = 0; n < droppedNow; ++n)
        if (const auto count = dropped.fetch_add (1) + 1; count == 1 || count % traceEvery == 0)
            DiagnosticTrace::instance().write (TraceEvent::oscQueueFull, -1, 0, static_cast<double> (count));
}

void OscRequestQueue::takeAll (std::vector<OscRequest>& into)
{
    // Clearing before the lock keeps that work outside it; the swap then hands over every waiting
    // request and leaves into's emptied storage as the new queue.
    into.clear();
    const std::lock_guard<std::mutex> lock (mutex);
    into.swap (waiting);
}

void OscRequestQueue::clear()
{
    const std::lock_guard<std::mutex> lock (mutex);
    waiting.clear();
}

std::size_t OscRequestQueue::size() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return waiting.size();
}
} // namespace zarn
