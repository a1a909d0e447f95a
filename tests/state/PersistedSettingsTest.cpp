/*
 * Checks how settings text is parsed, how a GlobalSettings::Map is read into StoredSettings, and
 * how changed PersistedSettings are written back. The parse helpers turn text into numbers.
 * readStoredSettings builds on them: each key that is present fills an optional, its value is
 * clamped into its range, and absent keys stay empty. writeChangedSettings compares current
 * against baseline and hands every changed entry to a SettingWriter in a single call. Only when
 * that call succeeds are baseline and lastWrittenLatency moved forward. RecordingWriter captures
 * those entries so the tests can inspect them, and it can also make a pass fail.
 */
#include "state/PersistedSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace juce
{
// Readable failure messages; internal linkage, so other test files may have their own.
[[maybe_unused]] static void PrintTo (const StringArray& strings, std::ostream* out)
{
    *out << "{" << strings.joinIntoString ("|").toStdString() << "}";
}
} // namespace juce

namespace
{
using zarn::GlobalSettings;
using zarn::PersistedSettings;
using zarn::StoredSettings;

//==============================================================================
TEST (SettingText, IntegerIsTheLeadingDecimalNumber)
{
    // Leading blanks are skipped, one sign is allowed, and digits are read up to the first
    // non-digit. Values out of range saturate at the int limits. "- 3" gives 0 because the sign
    // must be followed directly by a digit. "0x10" also gives 0, because reading stops at the x
    // after the leading 0.
    const std::pair<const char*, int> cases[] = {
        { "42", 42 },
        { "  \t 42", 42 },
        { "-3", -3 },
        { "+5", 5 },
        { "7abc", 7 },
        { "1.9", 1 },
        { "abc", 0 },
        { "", 0 },
        { "-", 0 },
        { "- 3", 0 },
        { "0x10", 0 },
        { "99999999999", std::numeric_limits<int>::max() },
        { "-99999999999", std::numeric_limits<int>::min() },
        { "-2147483648", std::numeric_limits<int>::min() },
    };

    // The text is streamed into the failure message, so a failing row names its own input.
    for (const auto& [text, expected] : cases)
        EXPECT_EQ (zarn::parseSettingInteger (text), expected) << "\"" << text << "\"";
}

TEST (SettingText, DoubleIsZeroWhenNotAFiniteNumber)
{
    // Exponent notation is accepted. NaN and either infinity read as 0, just as text that is not a
    // number does.
    const std::pair<const char*, double> cases[] = {
        { "0.0103", 0.0103 },
        { " -12.5", -12.5 },
        { "1e-3", 0.001 },
        { "abc", 0.0 },
        { "", 0.0 },
        { "nan", 0.0 },
        { "inf", 0.0 },
        { "-inf", 0.0 },
    };

    for (const auto& [text, expected] : cases)
        EXPECT_EQ (zarn::parseSettingDouble (text), expected) << "\"" << text << "\"";
}

//==============================================================================
TEST (StoredSettings, EmptySettingsLeaveEveryValueAlone)
{
    // An empty map must leave every optional empty. The || chains rely on each optional converting
    // to false when it holds nothing.
    const auto stored = zarn::readStoredSettings (GlobalSettings::Map {});

    EXPECT_FALSE (stored.abletonLink || stored.freeRunWhenStopped || stored.startAllQuantize || stored.loopThresholdDb);
    EXPECT_FALSE (stored.stretchMode || stored.historyBudgetMB || stored.fileFormat || stored.oscPort);
    EXPECT_FALSE (stored.collectDiagnostics || stored.useBpmDecider);
    EXPECT_FALSE (stored.osc || stored.approvedDevices || stored.linkLatencySec);
}

// A table row for one integer key. The member pointer lets a single table cover several
// StoredSettings fields.
struct IntegerCase
{
    const char* key;
    const char* text;
    std::optional<int> StoredSettings::*field;
    int expected;
};

TEST (StoredSettings, IntegersAreClampedIntoTheirRanges)
{
    // The cases show these ranges: stretchMode and fileFormat are held to 0..2, and oscPort to
    // 1024..65535. Text that is not a number first parses as 0 and is then clamped, so "junk" for
    // oscPort gives 1024.
    const IntegerCase cases[] = {
        { "stretchMode", "1", &StoredSettings::stretchMode, 1 },
        { "stretchMode", "7", &StoredSettings::stretchMode, 2 },
        { "stretchMode", "-3", &StoredSettings::stretchMode, 0 },
        { "stretchMode", "abc", &StoredSettings::stretchMode, 0 },
        { "fileFormat", "5", &StoredSettings::fileFormat, 2 },
        { "fileFormat", "-1", &StoredSettings::fileFormat, 0 },
        { "oscPort", "80", &StoredSettings::oscPort, 1024 },
        { "oscPort", "1025", &StoredSettings::oscPort, 1025 },
        { "oscPort", "9000", &StoredSettings::oscPort, 9000 },
        { "oscPort", "70000", &StoredSettings::oscPort, 65535 },
        { "oscPort", "junk", &StoredSettings::oscPort, 1024 },
    };

    for (const auto& c : cases)
    {
        const auto stored = zarn::readStoredSettings (GlobalSettings::Map { { c.key, c.text } });
        // The .* operator picks the field named by the row out of the freshly read settings.
        const auto& value = stored.*(c.field);
        ASSERT_TRUE (value.has_value()) << c.key;
        EXPECT_EQ (*value, c.expected) << c.key << " = \"" << c.text << "\"";
    }
}

struct BudgetCase
{
    const char* text;
    std::int64_t physicalMegabytes; // 0: unknown
    std::int64_t expectedMegabytes;
};

TEST (StoredSettings, TheBudgetIsAtLeastOneMegabyteAndAtMostTheMachinesMemory)
{
    // 8192 MiB is 8 GiB, the machine size used by most rows.
    constexpr std::int64_t eightGiB = 8192;
    // The budget never drops below 1 MiB, and it is capped at physicalMegabytes when that is
    // known. With 0 the only cap is overflow. 8796093022207 × 1048576 still fits in 2^63−1, while
    // 8796093022208 × 1048576 equals 2^63.
    const BudgetCase cases[] = {
        { "0", eightGiB, 1 },
        { "1", eightGiB, 1 },
        { "2", eightGiB, 2 },
        { "no number", eightGiB, 1 },
        { "-5", eightGiB, 1 },
        { "4096", eightGiB, 4096 },
        { "4096", 2048, 2048 },
        { "3000000", 0, 3000000 },                    // beyond 32-bit bytes, kept whole
        { "99999999999999999999", 0, 8796093022207 }, // the most whose bytes fit 64 bits
    };

    for (const auto& c : cases)
    {
        // The second argument is the machine's memory in MiB, and it supplies the upper clamp.
        const auto stored = zarn::readStoredSettings (GlobalSettings::Map { { "historyBudgetMB", c.text } }, c.physicalMegabytes);
        ASSERT_TRUE (stored.historyBudgetMB.has_value()) << c.text;
        EXPECT_EQ (*stored.historyBudgetMB, c.expectedMegabytes) << "\"" << c.text << "\" with " << c.physicalMegabytes << " MiB";
    }
}

TEST (SettingText, LongIntegerIsTheLeadingDecimalNumberIn64Bits)
{
    // This is the 64-bit form of the integer parse. 4294967296 (2^32) comes back whole, and input
    // past the int64 limits saturates.
    const std::pair<const char*, std::int64_t> cases[] = {
        { "4294967296", 4294967296 },
        { " -12", -12 },
        { "99999999999999999999", std::numeric_limits<std::int64_t>::max() },
        { "-99999999999999999999", std::numeric_limits<std::int64_t>::min() },
        { "x", 0 },
    };

    for (const auto& [text, expected] : cases)
        EXPECT_EQ (zarn::parseSettingInteger64 (text), expected) << "\"" << text << "\"";
}

TEST (StoredSettings, LinkLatencyIsHeldBetweenZeroAndOneSecond)
{
    // Latency is held between 0 and maxLinkLatencySec, so 3600 lands exactly on that limit. NaN
    // reads as 0 instead of being clamped.
    const std::pair<const char*, double> cases[] = {
        { "0.0125", 0.0125 },
        { "-0.5", 0.0 },
        { "3600", zarn::maxLinkLatencySec },
        { "nan", 0.0 },
    };

    for (const auto& [text, expected] : cases)
        EXPECT_EQ (zarn::readStoredSettings (GlobalSettings::Map { { "linkLatencySec", text } }).linkLatencySec, expected) << text;
}

TEST (StoredSettings, FlagsAndRealNumbers)
{
    // The first four keys are kept as plain numbers, so "3" stays 3.0. collectDiagnostics and
    // useBpmDecider become bools, and any nonzero text such as "2" counts as true.
    const auto stored = zarn::readStoredSettings (GlobalSettings::Map {
        { "abletonLink", "1" },
        { "freeRunWhenStopped", "0" },
        { "startAllQuantize", "3" },
        { "loopThresholdDb", "-12.5" },
        { "collectDiagnostics", "0" },
        { "useBpmDecider", "2" },
        { "linkLatencySec", "0.0125" },
    });

    EXPECT_EQ (stored.abletonLink, 1.0);
    EXPECT_EQ (stored.freeRunWhenStopped, 0.0);
    EXPECT_EQ (stored.startAllQuantize, 3.0);
    EXPECT_EQ (stored.loopThresholdDb, -12.5);
    EXPECT_EQ (stored.collectDiagnostics, false);
    EXPECT_EQ (stored.useBpmDecider, true);
    EXPECT_EQ (stored.linkLatencySec, 0.0125);
}

TEST (StoredSettings, OscChoicesAreReadOnlyWithOscEnabled)
{
    {
        // Without an oscEnabled key, the network and framing keys are ignored and osc stays empty.
        const auto stored = zarn::readStoredSettings (GlobalSettings::Map { { "oscNetwork", "1" }, { "oscFraming", "0" } });
        EXPECT_FALSE (stored.osc.has_value());
    }
    {
        // A missing network choice or framing reads as 0.
        const auto stored = zarn::readStoredSettings (GlobalSettings::Map { { "oscEnabled", "1" } });
        ASSERT_TRUE (stored.osc.has_value());
        EXPECT_TRUE (stored.osc->enabled);
        EXPECT_FALSE (stored.osc->network);
        EXPECT_EQ (stored.osc->framing, 0);
    }
    {
        // oscEnabled "0" still produces an osc value. Framing 9 is clamped to 2. oscPort stays
        // empty because its key is absent, even though osc is present.
        const auto stored = zarn::readStoredSettings (GlobalSettings::Map {
            { "oscEnabled", "0" }, { "oscNetwork", "1" }, { "oscFraming", "9" } });
        ASSERT_TRUE (stored.osc.has_value());
        EXPECT_FALSE (stored.osc->enabled);
        EXPECT_TRUE (stored.osc->network);
        EXPECT_EQ (stored.osc->framing, 2);
        EXPECT_FALSE (stored.oscPort.has_value());
    }
}

// One device-list input, paired with the pieces expected to be approved and those expected to be
// rejected.
struct DevicesCase
{
    const char* text;
    juce::StringArray approved;
    juce::StringArray rejected;
};

TEST (StoredSettings, ApprovedDevicesSkipEmptyPiecesAndDropWhatIsNoAddress)
{
    // The text is split on commas and empty pieces are skipped. IPv4 needs exactly four parts,
    // each at most 255. IPv6 allows a single "::", groups of up to four hex digits, and at most
    // eight groups. Host names and ports are rejected.
    const DevicesCase cases[] = {
        { ",192.168.1.20,,192.168.1.21,", { "192.168.1.20", "192.168.1.21" }, {} },
        { "10.0.0.2", { "10.0.0.2" }, {} },
        { " a ,b", {}, { " a ", "b" } },
        { " 10.0.0.2,10.0.0.3", { "10.0.0.3" }, { " 10.0.0.2" } }, // pieces are not trimmed
        { "fe80::1,::1,2001:db8:0:0:0:0:0:1,::ffff:10.0.0.2", { "fe80::1", "::1", "2001:db8:0:0:0:0:0:1", "::ffff:10.0.0.2" }, {} },
        { "256.1.1.1,1.2.3,1.2.3.4.5,host.local,10.0.0.2:9000", {}, { "256.1.1.1", "1.2.3", "1.2.3.4.5", "host.local", "10.0.0.2:9000" } },
        { "1::2::3,12345::1,1:2:3:4:5:6:7:8:9", {}, { "1::2::3", "12345::1", "1:2:3:4:5:6:7:8:9" } },
        { ",,", {}, {} },
        { "", {}, {} },
    };

    for (const auto& c : cases)
    {
        const auto stored = zarn::readStoredSettings (GlobalSettings::Map { { "oscApprovedDevices", c.text } });
        // A present key yields a list even when every piece is empty, as with "" or ",,".
        ASSERT_TRUE (stored.approvedDevices.has_value()) << c.text;
        EXPECT_EQ (*stored.approvedDevices, c.approved) << "\"" << c.text << "\"";
        EXPECT_EQ (stored.rejectedDevices, c.rejected) << "\"" << c.text << "\"";
    }
}

//==============================================================================
/** Records what the write-back writes, pass by pass, and can fail a pass as a save that could
    not have the lock, or could not write, would. */
struct RecordingWriter
{
    // Entries build up across passes until a test clears them, so keys() can show the result of
    // several write-backs together.
    std::vector<std::pair<juce::String, GlobalSettings::Value>> written;
    // Counts every invocation, failed ones included.
    int calls = 0;
    bool failing = false;

    zarn::SettingWriter writer()
    {
        // The lambda captures this, so the RecordingWriter must outlive any writer it hands out. A
        // failing pass records nothing and returns false.
        return [this] (const GlobalSettings::Entries& entries)
        {
            ++calls;
            if (failing)
                return false;
            written.insert (written.end(), entries.begin(), entries.end());
            return true;
        };
    }

    juce::StringArray keys() const
    {
        juce::StringArray result;
        for (const auto& entry : written)
            result.add (entry.first);
        return result;
    }
};

class SettingsWriteBack : public testing::Test
{
protected:
    SettingsWriteBack()
    {
        // Every field gets a definite value here, and current starts as a copy of baseline. A test
        // therefore produces a change only by editing current.
        baseline.abletonLink = 0.0f;
        baseline.freeRunWhenStopped = 1.0f;
        baseline.startAllQuantize = 2.0f;
        baseline.loopThresholdDb = -40.0f;
        baseline.stretchMode = 0;
        baseline.historyBudgetMB = 4096;
        baseline.fileFormat = 1;
        baseline.collectDiagnostics = true;
        baseline.useBpmDecider = false;
        baseline.oscEnabled = true;
        baseline.oscNetwork = false;
        baseline.oscFraming = 1;
        baseline.approvedDevices = "10.0.0.2,10.0.0.3";
        current = baseline;
    }

    bool writeBack (std::optional<double> latency = std::nullopt)
    {
        // baseline and lastWrittenLatency are passed so the call can update them; the tests check
        // both after each pass.
        return zarn::writeChangedSettings (current, baseline, latency, lastWrittenLatency, recorder.writer());
    }

    PersistedSettings baseline;
    PersistedSettings current;
    // Starting at 1.0 is the state the latency cases treat as nothing written yet.
    double lastWrittenLatency = 1.0;
    RecordingWriter recorder;
};

TEST_F (SettingsWriteBack, NothingChangedWritesNothing)
{
    // With no difference the pass still succeeds. Per the NaN test below, the writer is not called
    // at all.
    EXPECT_TRUE (writeBack());
    EXPECT_TRUE (recorder.written.empty());
}

TEST_F (SettingsWriteBack, BudgetAloneWritesOnlyItsKey)
{
    current.historyBudgetMB = 2048;

    EXPECT_TRUE (writeBack());

    ASSERT_EQ (recorder.keys(), juce::StringArray ("historyBudgetMB"));
    EXPECT_EQ (std::get<juce::int64> (recorder.written[0].second), 2048);
    // A successful write moves the baseline forward, which is why the second pass finds nothing to
    // write.
    EXPECT_EQ (baseline.historyBudgetMB, 2048);

    recorder.written.clear();
    EXPECT_TRUE (writeBack());
    EXPECT_TRUE (recorder.written.empty());
}

TEST_F (SettingsWriteBack, FramingWritesAllThreeOscKeys)
{
    current.oscFraming = 2;

    writeBack();

    // The three OSC keys form a group: changing framing alone writes all three, with the current
    // enabled and network values as ints.
    ASSERT_EQ (recorder.keys(), juce::StringArray ({ "oscEnabled", "oscNetwork", "oscFraming" }));
    EXPECT_EQ (std::get<int> (recorder.written[0].second), 1);
    EXPECT_EQ (std::get<int> (recorder.written[1].second), 0);
    EXPECT_EQ (std::get<int> (recorder.written[2].second), 2);
}

TEST_F (SettingsWriteBack, EveryChangeIsWrittenInKeyOrder)
{
    current.abletonLink = 1.0f;
    current.freeRunWhenStopped = 0.0f;
    current.startAllQuantize = 3.0f;
    current.loopThresholdDb = -12.5f;
    current.stretchMode = 2;
    current.historyBudgetMB = 100;
    current.fileFormat = 0;
    current.collectDiagnostics = false;
    current.useBpmDecider = true;
    current.oscNetwork = true;
    current.approvedDevices = "10.0.0.2";

    EXPECT_TRUE (writeBack (0.01));

    // The changes are batched, and linkLatencySec comes before the fixed order of the other keys.
    EXPECT_EQ (recorder.calls, 1) << "every changed key in one write";
    EXPECT_EQ (recorder.keys(), juce::StringArray ({ "linkLatencySec", "abletonLink", "freeRunWhenStopped",
                                                     "startAllQuantize", "loopThresholdDb", "stretchMode",
                                                     "historyBudgetMB", "fileFormat", "collectDiagnostics",
                                                     "useBpmDecider", "oscEnabled", "oscNetwork", "oscFraming",
                                                     "oscApprovedDevices" }));
    // The values are stored in a variant. Real numbers go out as double, flags as int (index 8 is
    // 0, index 9 is 1), the budget as int64, and devices as String.
    EXPECT_EQ (std::get<double> (recorder.written[0].second), 0.01);
    EXPECT_EQ (std::get<double> (recorder.written[4].second), -12.5);
    EXPECT_EQ (std::get<int> (recorder.written[8].second), 0);
    EXPECT_EQ (std::get<int> (recorder.written[9].second), 1);
    EXPECT_EQ (std::get<juce::String> (recorder.written[13].second), "10.0.0.2");

    recorder.written.clear();
    EXPECT_TRUE (writeBack (0.01));
    EXPECT_TRUE (recorder.written.empty());
}

TEST_F (SettingsWriteBack, DeviceTextIsComparedExactly)
{
    // A trailing space makes the text differ, so the device list is written again.
    current.approvedDevices = "10.0.0.2,10.0.0.3 ";
    writeBack();
    EXPECT_EQ (recorder.keys(), juce::StringArray ("oscApprovedDevices"));
}

TEST_F (SettingsWriteBack, ANumberThatIsNoNumberIsNeverWritten)
{
    // A non-finite threshold or latency is treated as no change. The writer is never called, and
    // lastWrittenLatency stays at 1.0.
    for (const float notFinite : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        current.loopThresholdDb = notFinite;
        EXPECT_TRUE (writeBack (std::numeric_limits<double>::quiet_NaN()));
        EXPECT_TRUE (writeBack());
        EXPECT_EQ (recorder.calls, 0) << "nothing to write, so the file is neither written nor read again";
        EXPECT_EQ (lastWrittenLatency, 1.0);
    }

    // Written beside another change, the last real value stays the baseline.
    current.stretchMode = 2;
    EXPECT_TRUE (writeBack());
    EXPECT_EQ (recorder.keys(), juce::StringArray ("stretchMode"));
    EXPECT_EQ (baseline.loopThresholdDb, -40.0f);

    // Since -30 differs from the kept -40, it is written. keys() still holds the earlier
    // stretchMode because nothing was cleared.
    current.loopThresholdDb = -30.0f;
    EXPECT_TRUE (writeBack());
    EXPECT_EQ (recorder.keys(), juce::StringArray ({ "stretchMode", "loopThresholdDb" }));
}

struct LatencyCase
{
    double lastWritten;
    std::optional<double> published;
    bool written;
};

TEST_F (SettingsWriteBack, LatencyIsWrittenOnlyForAChangeOfAtLeastPointTwoMilliseconds)
{
    // Latency is written only when the change from lastWritten is at least 0.0002. A change of
    // 0.0001 is skipped, while 0.0003 is written. A missing published value writes nothing.
    const LatencyCase cases[] = {
        { 0.0100, 0.0101, false },
        { 0.0100, 0.0099, false },
        { 0.0100, 0.0103, true },
        { 0.0100, 0.0097, true },
        { 0.0100, std::nullopt, false },
        { 1.0, 0.0100, true }, // nothing written yet
    };

    for (const auto& c : cases)
    {
        recorder.written.clear();
        lastWrittenLatency = c.lastWritten;

        writeBack (c.published);

        // A successful latency write makes the published value the new lastWrittenLatency. A
        // skipped one leaves it as it was.
        if (c.written)
        {
            ASSERT_EQ (recorder.keys(), juce::StringArray ("linkLatencySec"));
            EXPECT_EQ (std::get<double> (recorder.written[0].second), *c.published);
            EXPECT_EQ (lastWrittenLatency, *c.published);
        }
        else
        {
            EXPECT_TRUE (recorder.written.empty()) << c.lastWritten << " -> " << c.published.value_or (-1.0);
            EXPECT_EQ (lastWrittenLatency, c.lastWritten);
        }
    }
}

TEST_F (SettingsWriteBack, AFailedWriteStaysPendingUntilItSucceeds)
{
    current.stretchMode = 1;
    current.historyBudgetMB = 512;
    current.oscFraming = 0;
    // Every change, plus a latency of 0.02 against a last-written 1.0, is pending while the writer
    // keeps failing.
    recorder.failing = true;

    for (int pass = 0; pass < 2; ++pass)
    {
        EXPECT_FALSE (writeBack (0.02));
        // A failed pass must leave the baseline and lastWrittenLatency untouched, so the same
        // entries are retried on the next pass.
        EXPECT_EQ (baseline.stretchMode, 0) << "nothing counts as written";
        EXPECT_EQ (baseline.historyBudgetMB, 4096);
        EXPECT_EQ (baseline.oscFraming, 1);
        EXPECT_EQ (lastWrittenLatency, 1.0);
    }
    EXPECT_EQ (recorder.calls, 2) << "one attempt per pass";

    recorder.failing = false;
    // Once the writer succeeds, everything pending goes out in one call, and baseline and
    // lastWrittenLatency catch up to it.
    EXPECT_TRUE (writeBack (0.02));

    EXPECT_EQ (recorder.keys(), juce::StringArray ({ "linkLatencySec", "stretchMode", "historyBudgetMB", "oscEnabled",
                                                     "oscNetwork", "oscFraming" }));
    EXPECT_EQ (baseline.stretchMode, 1);
    EXPECT_EQ (baseline.historyBudgetMB, 512);
    EXPECT_EQ (baseline.oscFraming, 0);
    EXPECT_EQ (lastWrittenLatency, 0.02);

    recorder.written.clear();
    EXPECT_TRUE (writeBack (0.02));
    EXPECT_TRUE (recorder.written.empty());
}
} // namespace
