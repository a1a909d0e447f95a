/*
 * Converts between the settings file's texts and typed settings. readStoredSettings turns a
 * snapshot into optionals: an absent key stays empty, while a present but unreadable text becomes
 * 0 and then meets that key's clamp. writeChangedSettings compares the running values with a
 * baseline and hands only the changed keys to the writer in one batch. It advances the baseline
 * and the last written Link latency only when the writer succeeds. The integer parser saturates
 * instead of overflowing.
 */
#include "state/PersistedSettings.h"

#include "platform/Platform.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace zarn
{
namespace
{
const juce::String abletonLinkKey { "abletonLink" };
const juce::String freeRunWhenStoppedKey { "freeRunWhenStopped" };
const juce::String startAllQuantizeKey { "startAllQuantize" };
const juce::String loopThresholdDbKey { "loopThresholdDb" };
const juce::String stretchModeKey { "stretchMode" };
const juce::String historyBudgetKey { "historyBudgetMB" };
const juce::String collectDiagnosticsKey { "collectDiagnostics" };
const juce::String useBpmDeciderKey { "useBpmDecider" };
const juce::String fileFormatKey { "fileFormat" };
const juce::String oscEnabledKey { "oscEnabled" };
const juce::String oscNetworkKey { "oscNetwork" };
const juce::String oscFramingKey { "oscFraming" };
const juce::String oscPortKey { "oscPort" };
const juce::String approvedDevicesKey { "oscApprovedDevices" };
const juce::String linkLatencyKey { "linkLatencySec" };

// Highest valid index of each choice; stored values are clamped into 0 to it.
constexpr int lastStretchMode = 2; // time stretch (cached), varispeed, time stretch
constexpr int lastFileFormat = 2;  // 16-bit, 24-bit, 32-bit float
constexpr int lastOscFraming = 2;
constexpr std::int64_t minimumBudgetMB = 1;
constexpr std::int64_t bytesPerMegabyte = std::int64_t (1) << 20;
constexpr int lowestOscPort = 1024; // below it the ports are reserved for the system
constexpr int highestOscPort = 65535;

// A published Link latency closer than this to the last one written is not worth a write.
constexpr double linkLatencyWriteStep = 2.0e-4; // seconds

// The pointer points into snapshot and is valid only while that map lives unchanged.
const juce::String* find (const GlobalSettings::Map& snapshot, const juce::String& key)
{
    const auto found = snapshot.find (key);
    return found != snapshot.end() ? &found->second : nullptr;
}

// A present key with no leading digits reads as 0, not as absent: "12px" gives 12, "abc" gives 0.
std::optional<int> integerOf (const GlobalSettings::Map& snapshot, const juce::String& key)
{
    if (const auto* text = find (snapshot, key))
        return parseSettingInteger (*text);
    return std::nullopt;
}

// Example: a stored stretch mode of "7" clamps to 2, and "-3" clamps to 0.
std::optional<int> clampedIntegerOf (const GlobalSettings::Map& snapshot, const juce::String& key, int lowest, int highest)
{
    if (const auto value = integerOf (snapshot, key))
        return juce::jlimit (lowest, highest, *value);
    return std::nullopt;
}

// Any nonzero integer is true; a text such as "yes" parses as 0 and so reads false.
std::optional<bool> flagOf (const GlobalSettings::Map& snapshot, const juce::String& key)
{
    if (const auto value = integerOf (snapshot, key))
        return *value != 0;
    return std::nullopt;
}

std::optional<double> doubleOf (const GlobalSettings::Map& snapshot, const juce::String& key)
{
    if (const auto* text = find (snapshot, key))
        return parseSettingDouble (*text);
    return std::nullopt;
}

juce::StringArray nonEmptyPieces (const juce::String& text)
{
    juce::StringArray pieces;
    int start = 0;

    for (;;)
    {
        const int comma = text.indexOfChar (start, ',');
        const auto piece = comma < 0 ? text.substring (start) : text.substring (start, comma);
        if (piece.isNotEmpty())
            pieces.add (piece);
        if (comma < 0)
            break;
        start = comma + 1;
    }

    return pieces;
}
} // namespace

namespace
{
/** The leading decimal integer of a text, saturated to [lowest, highest]. */
std::int64_t leadingInteger (const juce::String& text, std::int64_t lowest, std::int64_t highest)
{
    auto p = text.getCharPointer();

    while (juce::CharacterFunctions::isWhitespace (*p))
        ++p;

    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }

    // Accumulated as a negative number, which reaches the lowest value; stops at the bound.
    const std::int64_t bound = negative ? lowest : -highest;
    std::int64_t value = 0;

    for (; *p >= '0' && *p <= '9'; ++p)
    {
        const auto digit = static_cast<std::int64_t> (*p - '0');
        // value * 10 - digit would pass the bound exactly when value is below (bound + digit) /
        // 10, which C++ rounds toward zero. In that case the value saturates at the bound and
        // stays there for every later digit. With int bounds, "99999999999" stops at -2147483647
        // and returns 2147483647, while "-2147483648" reaches the lowest int exactly.
        value = value < (bound + digit) / 10 ? bound : std::max (bound, value * 10 - digit);
    }

    // An empty text or a lone sign yields 0.
    return negative ? value : -value;
}
} // namespace

int parseSettingInteger (const juce::String& text)
{
    return static_cast<int> (leadingInteger (text, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::int64_t parseSettingInteger64 (const juce::String& text)
{
    return leadingInteger (text, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
}

double parseSettingDouble (const juce::String& text)
{
    const double value = text.getDoubleValue();
    // A non-finite result reads as 0, so no NaN or infinity reaches a clamp or a parameter.
    return std::isfinite (value) ? value : 0.0;
}

bool isIpAddressText (const juce::String& text)
{
    if (text.isEmpty() || text.length() > 45) // the longest IPv6 text with an IPv4 tail
        return false;

    const auto isDottedQuad = [] (const juce::String& candidate)
    {
        juce::StringArray parts;
        parts.addTokens (candidate, ".", {});
        if (parts.size() != 4)
            return false;
        for (const auto& part : parts)
            if (part.isEmpty() || part.length() > 3 || ! part.containsOnly ("0123456789") || part.getIntValue() > 255)
                return false;
        return true;
    };

    if (! text.containsChar (':'))
        return isDottedQuad (text);

    // IPv6: up to eight groups of one to four hex digits, at most one "::" standing for the
    // zero groups it leaves out, and possibly an IPv4 address in place of the last two groups.
    auto hexPart = text;
    int groupsNeeded = 8;
    if (const int lastColon = text.lastIndexOfChar (':'); text.substring (lastColon + 1).containsChar ('.'))
    {
        if (! isDottedQuad (text.substring (lastColon + 1)))
            return false;
        hexPart = text.substring (0, lastColon + 1) + "0";
        groupsNeeded = 7;
    }

    const int doubleColon = hexPart.indexOf ("::");
    // Searching again from one past the first "::" also catches ":::", which is refused.
    if (doubleColon >= 0 && hexPart.indexOf (doubleColon + 1, "::") >= 0)
        return false;

    const auto countGroups = [] (const juce::String& side, int& groups)
    {
        if (side.isEmpty())
            return true;
        juce::StringArray parts;
        parts.addTokens (side, ":", {});
        for (const auto& part : parts)
            if (part.isEmpty() || part.length() > 4 || ! part.containsOnly ("0123456789abcdefABCDEF"))
                return false;
        groups += parts.size();
        return true;
    };

    int groups = 0;
    // Without "::" the groups must fill every position. With it, they must leave at least one for
    // "::" to stand for: "::ffff:0" has 2 groups, fewer than 7, and passes, while "1:2" has 2 of 8
    // and fails.
    if (doubleColon < 0)
        return countGroups (hexPart, groups) && groups == groupsNeeded;

    return countGroups (hexPart.substring (0, doubleColon), groups) && countGroups (hexPart.substring (doubleColon + 2), groups)
           && groups < groupsNeeded;
}

std::int64_t physicalMemoryMegabytes() noexcept
{
    // Truncates to whole megabytes; less than one megabyte gives 0, which readStoredSettings takes
    // as no memory limit.
    return static_cast<std::int64_t> (platform::physicalMemoryBytes() / static_cast<std::uint64_t> (bytesPerMegabyte));
}

StoredSettings readStoredSettings (const GlobalSettings::Map& snapshot, std::int64_t physicalMegabytes)
{
    StoredSettings stored;

    stored.abletonLink = doubleOf (snapshot, abletonLinkKey);
    stored.freeRunWhenStopped = doubleOf (snapshot, freeRunWhenStoppedKey);
    stored.startAllQuantize = doubleOf (snapshot, startAllQuantizeKey);
    stored.loopThresholdDb = doubleOf (snapshot, loopThresholdDbKey);

    stored.stretchMode = clampedIntegerOf (snapshot, stretchModeKey, 0, lastStretchMode);

    if (const auto* text = find (snapshot, historyBudgetKey))
    {
        // A budget beyond the machine's memory could never be kept to; so could no budget
        // whose byte count overflows.
        const auto largest = physicalMegabytes > 0 ? physicalMegabytes : std::numeric_limits<std::int64_t>::max() / bytesPerMegabyte;
        // With 16384 MB of memory, "100000" clamps to 16384, and "0" or "abc" clamps to 1. When
        // physicalMegabytes is 0 or less, the ceiling is the largest count whose bytes fit in
        // int64. std::max keeps the upper bound at or above the lower one, as std::clamp requires.
        stored.historyBudgetMB = std::clamp (parseSettingInteger64 (*text), minimumBudgetMB, std::max (minimumBudgetMB, largest));
    }

    stored.collectDiagnostics = flagOf (snapshot, collectDiagnosticsKey);
    stored.useBpmDecider = flagOf (snapshot, useBpmDeciderKey);
    stored.fileFormat = clampedIntegerOf (snapshot, fileFormatKey, 0, lastFileFormat);

    // Network and framing are read only when oscEnabled is present, defaulting to off and 0.
    // writeChangedSettings writes all three together, so a written network or framing always comes
    // with the key that enables reading it.
    if (const auto enabled = flagOf (snapshot, oscEnabledKey))
    {
        StoredSettings::Osc osc;
        osc.enabled = *enabled;
        osc.network = flagOf (snapshot, oscNetworkKey).value_or (false);
        osc.framing = clampedIntegerOf (snapshot, oscFramingKey, 0, lastOscFraming).value_or (0);
        stored.osc = osc;
    }

    // Read apart from the OSC group: "80" clamps to 1024.
    stored.oscPort = clampedIntegerOf (snapshot, oscPortKey, lowestOscPort, highestOscPort);

    if (const auto* devices = find (snapshot, approvedDevicesKey))
    {
        // A present key always yields a list, possibly empty, so an empty text clears the approved
        // devices. Pieces that fail the address check go to rejectedDevices instead.
        stored.approvedDevices = juce::StringArray();
        for (const auto& piece : nonEmptyPieces (*devices))
            (isIpAddressText (piece) ? *stored.approvedDevices : stored.rejectedDevices).add (piece);
    }

    if (const auto latency = doubleOf (snapshot, linkLatencyKey))
        stored.linkLatencySec = juce::jlimit (0.0, maxLinkLatencySec, *latency);
    return stored;
}

StoredSettings readStoredSettings (const GlobalSettings::Map& snapshot)
{
    return readStoredSettings (snapshot, physicalMemoryMegabytes());
}

StoredSettings readStoredSettings()
{
    return readStoredSettings (GlobalSettings::snapshot());
}

bool writeChangedSettings (const PersistedSettings& current,
                           PersistedSettings& baseline,
                           std::optional<double> publishedLinkLatency,
                           double& lastWrittenLinkLatency,
                           const SettingWriter& write)
{
    GlobalSettings::Entries entries;

    // A latency is written only when it is finite and at least 0.2 ms from the last one written.
    // With 0.012 last written, 0.01215 is skipped and 0.0125 is written.
    const bool latencyChanged = publishedLinkLatency.has_value() && std::isfinite (*publishedLinkLatency)
                                && std::abs (*publishedLinkLatency - lastWrittenLinkLatency) >= linkLatencyWriteStep;
    if (latencyChanged)
        entries.emplace_back (linkLatencyKey, *publishedLinkLatency);

    // A parameter that reads as no number (a host may store anything) has nothing to write:
    // the file keeps the last real value, and the next start reads that.
    const auto addParameter = [&] (const juce::String& key, float now, float last)
    {
        if (std::isfinite (now) && ! juce::exactlyEqual (now, last))
            entries.emplace_back (key, static_cast<double> (now));
    };
    addParameter (abletonLinkKey, current.abletonLink, baseline.abletonLink);
    addParameter (freeRunWhenStoppedKey, current.freeRunWhenStopped, baseline.freeRunWhenStopped);
    addParameter (startAllQuantizeKey, current.startAllQuantize, baseline.startAllQuantize);
    addParameter (loopThresholdDbKey, current.loopThresholdDb, baseline.loopThresholdDb);

    const auto addInteger = [&] (const juce::String& key, auto now, auto last)
    {
        if (now != last)
            entries.emplace_back (key, static_cast<int> (now));
    };
    addInteger (stretchModeKey, current.stretchMode, baseline.stretchMode);
    // Kept as int64, since the megabyte count may exceed the range of int.
    if (current.historyBudgetMB != baseline.historyBudgetMB)
        entries.emplace_back (historyBudgetKey, static_cast<juce::int64> (current.historyBudgetMB));
    addInteger (fileFormatKey, current.fileFormat, baseline.fileFormat);
    addInteger (collectDiagnosticsKey, current.collectDiagnostics, baseline.collectDiagnostics);
    addInteger (useBpmDeciderKey, current.useBpmDecider, baseline.useBpmDecider);

    // The three always go together.
    if (current.oscEnabled != baseline.oscEnabled
        || current.oscNetwork != baseline.oscNetwork
        || current.oscFraming != baseline.oscFraming)
    {
        entries.emplace_back (oscEnabledKey, current.oscEnabled ? 1 : 0);
        entries.emplace_back (oscNetworkKey, current.oscNetwork ? 1 : 0);
        entries.emplace_back (oscFramingKey, current.oscFraming);
    }

    // juce::String's == compares the texts exactly, character by character.
    if (current.approvedDevices != baseline.approvedDevices)
        entries.emplace_back (approvedDevicesKey, current.approvedDevices);

    // Nothing changed: no write takes place, and baseline and latency stay as they are.
    if (entries.empty())
        return true;

    // On failure neither the baseline nor lastWrittenLinkLatency moves, so the next call offers
    // the same entries again.
    if (! write (entries))
        return false;

    // Everything is on disk; a value that is no number stays as it was in the baseline.
    if (latencyChanged)
        lastWrittenLinkLatency = *publishedLinkLatency;

    auto written = current;
    // A non-finite parameter was not written, so its baseline keeps the last real value. With NaN
    // stored there, a later return to the file's value would compare unequal and be written again.
    const auto keepFinite = [] (float& kept, float last)
    {
        if (! std::isfinite (kept))
            kept = last;
    };
    keepFinite (written.abletonLink, baseline.abletonLink);
    keepFinite (written.freeRunWhenStopped, baseline.freeRunWhenStopped);
    keepFinite (written.startAllQuantize, baseline.startAllQuantize);
    keepFinite (written.loopThresholdDb, baseline.loopThresholdDb);
    baseline = written;
    return true;
}
} // namespace zarn
