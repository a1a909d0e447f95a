#include "state/PersistedSettings.h"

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

constexpr int lastStretchMode = 2; // time stretch (cached), varispeed, time stretch
constexpr int lastFileFormat = 2;  // 16-bit, 24-bit, 32-bit float
constexpr int lastOscFraming = 2;
constexpr int minimumBudgetMB = 1;
constexpr int lowestOscPort = 1024; // below it the ports are reserved for the system
constexpr int highestOscPort = 65535;

// A published Link latency closer than this to the last one written is not worth a write.
constexpr double linkLatencyWriteStep = 2.0e-4; // seconds

const juce::String* find (const GlobalSettings::Map& snapshot, const juce::String& key)
{
    const auto found = snapshot.find (key);
    return found != snapshot.end() ? &found->second : nullptr;
}

std::optional<int> integerOf (const GlobalSettings::Map& snapshot, const juce::String& key)
{
    if (const auto* text = find (snapshot, key))
        return parseSettingInteger (*text);
    return std::nullopt;
}

std::optional<int> clampedIntegerOf (const GlobalSettings::Map& snapshot, const juce::String& key, int lowest, int highest)
{
    if (const auto value = integerOf (snapshot, key))
        return juce::jlimit (lowest, highest, *value);
    return std::nullopt;
}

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

int parseSettingInteger (const juce::String& text)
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

    // Accumulated as a negative number, whose range reaches the lowest int.
    constexpr std::int64_t lowest = std::numeric_limits<int>::min();
    std::int64_t value = 0;

    for (; *p >= '0' && *p <= '9'; ++p)
        value = std::max (lowest, value * 10 - static_cast<std::int64_t> (*p - '0'));

    if (! negative)
        value = std::min<std::int64_t> (-value, std::numeric_limits<int>::max());

    return static_cast<int> (value);
}

double parseSettingDouble (const juce::String& text)
{
    const double value = text.getDoubleValue();
    return std::isfinite (value) ? value : 0.0;
}

StoredSettings readStoredSettings (const GlobalSettings::Map& snapshot)
{
    StoredSettings stored;

    stored.abletonLink = doubleOf (snapshot, abletonLinkKey);
    stored.freeRunWhenStopped = doubleOf (snapshot, freeRunWhenStoppedKey);
    stored.startAllQuantize = doubleOf (snapshot, startAllQuantizeKey);
    stored.loopThresholdDb = doubleOf (snapshot, loopThresholdDbKey);

    stored.stretchMode = clampedIntegerOf (snapshot, stretchModeKey, 0, lastStretchMode);
    stored.historyBudgetMB = clampedIntegerOf (snapshot, historyBudgetKey, minimumBudgetMB, std::numeric_limits<int>::max());
    stored.collectDiagnostics = flagOf (snapshot, collectDiagnosticsKey);
    stored.useBpmDecider = flagOf (snapshot, useBpmDeciderKey);
    stored.fileFormat = clampedIntegerOf (snapshot, fileFormatKey, 0, lastFileFormat);

    if (const auto enabled = flagOf (snapshot, oscEnabledKey))
    {
        StoredSettings::Osc osc;
        osc.enabled = *enabled;
        osc.network = flagOf (snapshot, oscNetworkKey).value_or (false);
        osc.framing = clampedIntegerOf (snapshot, oscFramingKey, 0, lastOscFraming).value_or (0);
        stored.osc = osc;
    }

    stored.oscPort = clampedIntegerOf (snapshot, oscPortKey, lowestOscPort, highestOscPort);

    if (const auto* devices = find (snapshot, approvedDevicesKey))
        stored.approvedDevices = nonEmptyPieces (*devices);

    stored.linkLatencySec = doubleOf (snapshot, linkLatencyKey);
    return stored;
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
    bool allWritten = true;

    const auto writeKey = [&] (const juce::String& key, const GlobalSettings::Value& value)
    {
        const bool written = write (key, value);
        allWritten = allWritten && written;
        return written;
    };

    if (publishedLinkLatency.has_value()
        && std::abs (*publishedLinkLatency - lastWrittenLinkLatency) >= linkLatencyWriteStep
        && writeKey (linkLatencyKey, *publishedLinkLatency))
    {
        lastWrittenLinkLatency = *publishedLinkLatency;
    }

    const auto writeParameter = [&] (const juce::String& key, float now, float& last)
    {
        if (! juce::exactlyEqual (now, last) && writeKey (key, static_cast<double> (now)))
            last = now;
    };

    writeParameter (abletonLinkKey, current.abletonLink, baseline.abletonLink);
    writeParameter (freeRunWhenStoppedKey, current.freeRunWhenStopped, baseline.freeRunWhenStopped);
    writeParameter (startAllQuantizeKey, current.startAllQuantize, baseline.startAllQuantize);
    writeParameter (loopThresholdDbKey, current.loopThresholdDb, baseline.loopThresholdDb);

    const auto writeInteger = [&] (const juce::String& key, auto now, auto& last)
    {
        if (now != last && writeKey (key, static_cast<int> (now)))
            last = now;
    };

    writeInteger (stretchModeKey, current.stretchMode, baseline.stretchMode);
    writeInteger (historyBudgetKey, current.historyBudgetMB, baseline.historyBudgetMB);
    writeInteger (fileFormatKey, current.fileFormat, baseline.fileFormat);
    writeInteger (collectDiagnosticsKey, current.collectDiagnostics, baseline.collectDiagnostics);
    writeInteger (useBpmDeciderKey, current.useBpmDecider, baseline.useBpmDecider);

    if (current.oscEnabled != baseline.oscEnabled
        || current.oscNetwork != baseline.oscNetwork
        || current.oscFraming != baseline.oscFraming)
    {
        // The three always go together; they count as written only when all three are.
        const bool enabledWritten = writeKey (oscEnabledKey, current.oscEnabled ? 1 : 0);
        const bool networkWritten = writeKey (oscNetworkKey, current.oscNetwork ? 1 : 0);
        const bool framingWritten = writeKey (oscFramingKey, current.oscFraming);

        if (enabledWritten && networkWritten && framingWritten)
        {
            baseline.oscEnabled = current.oscEnabled;
            baseline.oscNetwork = current.oscNetwork;
            baseline.oscFraming = current.oscFraming;
        }
    }

    // juce::String's == compares the texts exactly, character by character.
    if (current.approvedDevices != baseline.approvedDevices
        && writeKey (approvedDevicesKey, current.approvedDevices))
    {
        baseline.approvedDevices = current.approvedDevices;
    }

    return allWritten;
}
} // namespace zarn
