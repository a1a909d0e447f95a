#include "state/PersistedSettings.h"

#include <gtest/gtest.h>

#include <cmath>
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

    for (const auto& [text, expected] : cases)
        EXPECT_EQ (zarn::parseSettingInteger (text), expected) << "\"" << text << "\"";
}

TEST (SettingText, DoubleIsZeroWhenNotAFiniteNumber)
{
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
    const auto stored = zarn::readStoredSettings (GlobalSettings::Map {});

    EXPECT_FALSE (stored.abletonLink || stored.freeRunWhenStopped || stored.startAllQuantize || stored.loopThresholdDb);
    EXPECT_FALSE (stored.stretchMode || stored.historyBudgetMB || stored.fileFormat || stored.oscPort);
    EXPECT_FALSE (stored.collectDiagnostics || stored.useBpmDecider);
    EXPECT_FALSE (stored.osc || stored.approvedDevices || stored.linkLatencySec);
}

struct IntegerCase
{
    const char* key;
    const char* text;
    std::optional<int> StoredSettings::*field;
    int expected;
};

TEST (StoredSettings, IntegersAreClampedIntoTheirRanges)
{
    const IntegerCase cases[] = {
        { "stretchMode", "1", &StoredSettings::stretchMode, 1 },
        { "stretchMode", "7", &StoredSettings::stretchMode, 2 },
        { "stretchMode", "-3", &StoredSettings::stretchMode, 0 },
        { "stretchMode", "abc", &StoredSettings::stretchMode, 0 },
        { "historyBudgetMB", "0", &StoredSettings::historyBudgetMB, 1 },
        { "historyBudgetMB", "1", &StoredSettings::historyBudgetMB, 1 },
        { "historyBudgetMB", "2", &StoredSettings::historyBudgetMB, 2 },
        { "historyBudgetMB", "no number", &StoredSettings::historyBudgetMB, 1 },
        { "historyBudgetMB", "4096", &StoredSettings::historyBudgetMB, 4096 },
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
        const auto& value = stored.*(c.field);
        ASSERT_TRUE (value.has_value()) << c.key;
        EXPECT_EQ (*value, c.expected) << c.key << " = \"" << c.text << "\"";
    }
}

TEST (StoredSettings, FlagsAndRealNumbers)
{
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
        const auto stored = zarn::readStoredSettings (GlobalSettings::Map {
            { "oscEnabled", "0" }, { "oscNetwork", "1" }, { "oscFraming", "9" } });
        ASSERT_TRUE (stored.osc.has_value());
        EXPECT_FALSE (stored.osc->enabled);
        EXPECT_TRUE (stored.osc->network);
        EXPECT_EQ (stored.osc->framing, 2);
        EXPECT_FALSE (stored.oscPort.has_value());
    }
}

TEST (StoredSettings, ApprovedDevicesSkipEmptyPiecesOnly)
{
    const std::pair<const char*, juce::StringArray> cases[] = {
        { ",192.168.1.20,,192.168.1.21,", { "192.168.1.20", "192.168.1.21" } },
        { "10.0.0.2", { "10.0.0.2" } },
        { " a ,b", { " a ", "b" } },
        { ",,", {} },
        { "", {} },
    };

    for (const auto& [text, expected] : cases)
    {
        const auto stored = zarn::readStoredSettings (GlobalSettings::Map { { "oscApprovedDevices", text } });
        ASSERT_TRUE (stored.approvedDevices.has_value()) << text;
        EXPECT_EQ (*stored.approvedDevices, expected) << "\"" << text << "\"";
    }
}

//==============================================================================
/** Records what the write-back writes, and can refuse chosen keys as a failed save would. */
struct RecordingWriter
{
    std::vector<std::pair<juce::String, GlobalSettings::Value>> written;
    juce::StringArray failingKeys;

    zarn::SettingWriter writer()
    {
        return [this] (const juce::String& key, const GlobalSettings::Value& value)
        {
            if (failingKeys.contains (key))
                return false;
            written.emplace_back (key, value);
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
        return zarn::writeChangedSettings (current, baseline, latency, lastWrittenLatency, recorder.writer());
    }

    PersistedSettings baseline;
    PersistedSettings current;
    double lastWrittenLatency = 1.0;
    RecordingWriter recorder;
};

TEST_F (SettingsWriteBack, NothingChangedWritesNothing)
{
    EXPECT_TRUE (writeBack());
    EXPECT_TRUE (recorder.written.empty());
}

TEST_F (SettingsWriteBack, BudgetAloneWritesOnlyItsKey)
{
    current.historyBudgetMB = 2048;

    EXPECT_TRUE (writeBack());

    ASSERT_EQ (recorder.keys(), juce::StringArray ("historyBudgetMB"));
    EXPECT_EQ (std::get<int> (recorder.written[0].second), 2048);
    EXPECT_EQ (baseline.historyBudgetMB, 2048);

    recorder.written.clear();
    EXPECT_TRUE (writeBack());
    EXPECT_TRUE (recorder.written.empty());
}

TEST_F (SettingsWriteBack, FramingWritesAllThreeOscKeys)
{
    current.oscFraming = 2;

    writeBack();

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

    EXPECT_EQ (recorder.keys(), juce::StringArray ({ "linkLatencySec", "abletonLink", "freeRunWhenStopped",
                                                     "startAllQuantize", "loopThresholdDb", "stretchMode",
                                                     "historyBudgetMB", "fileFormat", "collectDiagnostics",
                                                     "useBpmDecider", "oscEnabled", "oscNetwork", "oscFraming",
                                                     "oscApprovedDevices" }));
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
    current.approvedDevices = "10.0.0.2,10.0.0.3 ";
    writeBack();
    EXPECT_EQ (recorder.keys(), juce::StringArray ("oscApprovedDevices"));
}

TEST_F (SettingsWriteBack, NotANumberAlwaysCountsAsChanged)
{
    current.loopThresholdDb = std::numeric_limits<float>::quiet_NaN();
    writeBack();
    writeBack();
    EXPECT_EQ (recorder.keys(), juce::StringArray ({ "loopThresholdDb", "loopThresholdDb" }));
}

struct LatencyCase
{
    double lastWritten;
    std::optional<double> published;
    bool written;
};

TEST_F (SettingsWriteBack, LatencyIsWrittenOnlyForAChangeOfAtLeastPointTwoMilliseconds)
{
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
    recorder.failingKeys = { "historyBudgetMB", "oscNetwork", "linkLatencySec" };

    EXPECT_FALSE (writeBack (0.02));

    EXPECT_EQ (recorder.keys(), juce::StringArray ({ "stretchMode", "oscEnabled", "oscFraming" }));
    EXPECT_EQ (baseline.stretchMode, 1);
    EXPECT_EQ (baseline.historyBudgetMB, 4096);
    EXPECT_EQ (baseline.oscFraming, 1) << "the OSC keys count as written only together";
    EXPECT_EQ (lastWrittenLatency, 1.0);

    recorder.written.clear();
    recorder.failingKeys.clear();
    EXPECT_TRUE (writeBack (0.02));

    EXPECT_EQ (recorder.keys(), juce::StringArray ({ "linkLatencySec", "historyBudgetMB", "oscEnabled",
                                                     "oscNetwork", "oscFraming" }));
    EXPECT_EQ (baseline.historyBudgetMB, 512);
    EXPECT_EQ (baseline.oscFraming, 0);
    EXPECT_EQ (lastWrittenLatency, 0.02);
}
} // namespace
