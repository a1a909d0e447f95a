#pragma once

#include "state/GlobalSettings.h"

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

    int stretchMode = 0;            // the worker's StretchMode, 0..2
    int historyBudgetMB = 0;        // process-wide memory budget in bytes / 1,048,576, truncated
    int fileFormat = 1;             // 0 16-bit, 1 24-bit, 2 32-bit float
    bool collectDiagnostics = true; // the diagnostic trace's enabled flag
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

    std::optional<int> stretchMode;         // 0..2
    std::optional<int> historyBudgetMB;     // at least 1; the budget is this × 1,048,576 bytes (64-bit)
    std::optional<bool> collectDiagnostics; // the trace's enabled flag (switching it off empties the trace)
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

    std::optional<int> oscPort;                       // 1024..65535
    std::optional<juce::StringArray> approvedDevices; // the non-empty pieces, untrimmed, in stored order
    std::optional<double> linkLatencySec;             // finite
};

/** The integer of a stored text: leading white space skipped, an optional sign, then decimal
    digits; 0 when no digit follows. Numbers beyond the 32-bit range saturate. */
int parseSettingInteger (const juce::String& text);

/** The real number of a stored text, 0 when the text is not a finite number. */
double parseSettingDouble (const juce::String& text);

/** Reads, parses and clamps every key the processor applies at construction. */
StoredSettings readStoredSettings (const GlobalSettings::Map& snapshot);

/** The same, from the settings file as it is now. Message thread. */
StoredSettings readStoredSettings();

/** Writes one key to the settings; returns whether the value reached the disk. */
using SettingWriter = std::function<bool (const juce::String& key, const GlobalSettings::Value& value)>;

/** One pass of the timer's write-back. Message thread.

    First the Link latency: when a published estimate is given and it differs from
    lastWrittenLinkLatency by 0.2 ms or more, "linkLatencySec" is written and, once it is on
    disk, becomes lastWrittenLinkLatency. Then every field of current that differs from
    baseline (floats compared as floats, so a NaN always differs; the device text byte by
    byte) is written in this order: the four parameters as doubles, "stretchMode",
    "historyBudgetMB", "fileFormat", "collectDiagnostics", "useBpmDecider" as integers, all
    three of "oscEnabled", "oscNetwork", "oscFraming" when any of them differs, then
    "oscApprovedDevices" as text.

    Only what reached the disk is copied into baseline: a failed write stays different and
    is tried again on the next pass. Returns true when nothing is left pending. */
bool writeChangedSettings (const PersistedSettings& current,
                           PersistedSettings& baseline,
                           std::optional<double> publishedLinkLatency,
                           double& lastWrittenLinkLatency,
                           const SettingWriter& write = &GlobalSettings::set);
} // namespace zarn
