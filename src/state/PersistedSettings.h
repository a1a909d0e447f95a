#pragma once

#include "state/GlobalSettings.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace zarn
{
/** The per-user values that one processor instance last wrote to the settings file (or found
    there at construction). Its timer compares the values now in force against it and writes
    back only what changed. Message thread. */
struct PersistedSettings
{
    // Current values, in their own units, of the global parameters of the same names.
    float abletonLink = 0.0f;
    float freeRunWhenStopped = 0.0f;
    float startAllQuantize = 0.0f;
    float loopThresholdDb = 0.0f;

    int stretchMode = 0;              // the worker's StretchMode, 0..2
    std::int64_t historyBudgetMB = 0; // process-wide memory budget in bytes / 1,048,576, truncated
    int fileFormat = 1;               // 0 16-bit, 1 24-bit, 2 32-bit float
    bool collectDiagnostics = true;   // the diagnostic trace's enabled flag
    bool useBpmDecider = false;
    bool oscEnabled = false; // from the OSC server's configuration
    bool oscNetwork = false;
    int oscFraming = 1;
    juce::String approvedDevices; // approved device addresses in ascending order, joined with ","
};

/** The per-user values found in the settings file, already parsed and clamped. An empty
    optional means the key is absent: the running value must stay as construction set it. */
struct StoredSettings
{
    /** Values of the global parameters of the same names, in their own units. Finite, but
        not yet limited: convert each through its parameter's range, which snaps and clamps. */
    std::optional<double> abletonLink;
    std::optional<double> freeRunWhenStopped;
    std::optional<double> startAllQuantize;
    std::optional<double> loopThresholdDb;

    std::optional<int> stretchMode;              // 0..2
    std::optional<std::int64_t> historyBudgetMB; // 1 .. the machine's physical memory in MiB
    std::optional<bool> collectDiagnostics;      // the trace's enabled flag (switching it off empties the trace)
    std::optional<bool> useBpmDecider;
    std::optional<int> fileFormat; // 0..2

    /** The OSC server's on/off, network choice and framing: present only when "oscEnabled"
        is in the file; a missing "oscNetwork" or "oscFraming" then reads as 0. */
    struct Osc
    {
        bool enabled = false;
        bool network = false;
        int framing = 0; // 0..2
    };
    std::optional<Osc> osc;

    std::optional<int> oscPort; // 1024..65535

    /** The non-empty pieces that are IP addresses, untrimmed, in stored order. */
    std::optional<juce::StringArray> approvedDevices;
    /** The non-empty pieces that are not, which are left out. */
    juce::StringArray rejectedDevices;

    std::optional<double> linkLatencySec; // 0 .. maxLinkLatencySec
};

/** The integer of a stored text: leading white space skipped, an optional sign, then decimal
    digits; 0 when no digit follows. Numbers beyond the 32-bit range saturate. */
int parseSettingInteger (const juce::String& text);

/** The same in 64 bits. */
std::int64_t parseSettingInteger64 (const juce::String& text);

/** The real number of a stored text, 0 when the text is not a finite number. */
double parseSettingDouble (const juce::String& text);

/** Whether a text is an IPv4 address in dotted decimal form or an IPv6 address, and nothing
    else (no white space, port or host name). */
bool isIpAddressText (const juce::String& text);

/** The longest output latency a Link latency setting is taken as, in seconds. */
static constexpr double maxLinkLatencySec = 1.0;

/** The machine's physical memory in MiB; 0 when it cannot be read. */
std::int64_t physicalMemoryMegabytes() noexcept;

/** Reads, parses and clamps every key the processor applies at construction. The memory budget
    is held to at most physicalMegabytes (not limited when that is 0). */
StoredSettings readStoredSettings (const GlobalSettings::Map& snapshot, std::int64_t physicalMegabytes);

/** The same, limited by this machine's physical memory. */
StoredSettings readStoredSettings (const GlobalSettings::Map& snapshot);

/** The same, from the settings file as it is now. Message thread. */
StoredSettings readStoredSettings();

/** Writes keys to the settings in one pass; returns whether the values reached the disk. */
using SettingWriter = std::function<bool (const GlobalSettings::Entries& entries)>;

/** One pass of the timer's write-back. Message thread.

    Gathers, in this order: the Link latency, when a finite published estimate differs from
    lastWrittenLinkLatency by 0.2 ms or more; then every field of current that differs from
    baseline (the device text compared byte by byte): the four parameters as doubles,
    "stretchMode", "historyBudgetMB", "fileFormat", "collectDiagnostics", "useBpmDecider" as
    integers, all three of "oscEnabled", "oscNetwork", "oscFraming" when any of them differs,
    then "oscApprovedDevices" as text. A value that is not a finite number is never written.

    Everything gathered goes to the writer in one call, so one pass takes the lock between
    processes once and writes the file at most once. Only when that write succeeds are the
    values copied into baseline (and the latency into lastWrittenLinkLatency); a failed write
    leaves them all pending for the next pass. Returns true when nothing is left pending. */
bool writeChangedSettings (const PersistedSettings& current,
                           PersistedSettings& baseline,
                           std::optional<double> publishedLinkLatency,
                           double& lastWrittenLinkLatency,
                           const SettingWriter& write = &GlobalSettings::setAll);
} // namespace zarn
