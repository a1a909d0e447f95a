/*
 * Checks that a processor reads the user's global settings file while it is being constructed. It
 * checks that each stored key lands on its parameter, control, worker, OSC server, block clock or
 * the process-wide memory budget, that out-of-range values are clamped, and that the timer writes
 * changed values back. The fixture points HOME at a folder of its own, so the settings file
 * resolves inside it. Tests write that file through GlobalSettings before any processor exists.
 * Tracing is switched on so lastRecordOf can find the record a stretch-mode change leaves, and the
 * parameterised clamp suite shares the same fixture.
 */
#include "core/DiagnosticTrace.h"
#include "memory/MemoryBudget.h"
#include "params/ParameterWrites.h"
#include "plugin/KorvalAudioProcessor.h"
#include "state/GlobalSettings.h"
#include "state/PersistedSettings.h"
#include "support/CaseNames.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace
{
using zarn::GlobalSettings;

/** Each test starts from a settings file it writes itself, in a home folder of its own; the
    process-wide values the settings change (memory budget, trace switch) are put back after. */
class SettingsAtStart : public testing::Test
{
protected:
    // Order matters: HOME must change before anything resolves the settings path, and the budget
    // and trace switch are captured before any processor can change them.
    void SetUp() override
    {
        originalHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
        // The process id keeps test programs running side by side from sharing one folder.
        ownHome = juce::File (originalHome).getChildFile ("user-settings-" + juce::String (::getpid()));
        ASSERT_EQ (::setenv ("HOME", ownHome.getFullPathName().toRawUTF8(), 1), 0);
        budgetBefore = zarn::MemoryBudget::budgetBytes();
        traceBefore = zarn::DiagnosticTrace::instance().isEnabled();
        // Tracing is forced on so the stretch-mode record the processor leaves at start is
        // captured; TearDown puts the earlier state back.
        zarn::DiagnosticTrace::instance().setEnabled (true);
    }

    void TearDown() override
    {
        // The setter takes megabytes, so the saved byte count is divided back by integer division;
        // a saved 3 MB in bytes divides back to 3.
        zarn::MemoryBudget::setBudgetMegabytes (budgetBefore / zarn::MemoryBudget::bytesPerMegabyte);
        zarn::DiagnosticTrace::instance().setEnabled (traceBefore);
        // Removing the folder removes the settings file with it, so the next test starts without
        // one.
        ownHome.deleteRecursively();
        ::setenv ("HOME", originalHome.toRawUTF8(), 1);
    }

    // ASSERT_TRUE inside a void helper returns only from the helper, so a failed write does not
    // end the calling test by itself.
    static void writeSettings (const GlobalSettings::Entries& entries) { ASSERT_TRUE (GlobalSettings::setAll (entries)); }

public:
    // Public so the clamp lambdas, which sit outside the fixture, can call it; it maps the
    // parameter's normalised 0..1 value back to its plain range, so a threshold stored as -12.5 dB
    // comes back as -12.5.
    static float plainGlobal (KorvalAudioProcessor& processor, const char* name)
    {
        auto* p = processor.getParameterState().getParameter (KorvalParameters::globalParameterId (name));
        return p->convertFrom0to1 (p->getValue());
    }

protected:
    juce::String originalHome;
    juce::File ownHome;
    // Kept in bytes; TearDown converts it back to megabytes.
    std::int64_t budgetBefore = 0;
    bool traceBefore = true;
};

/** The last trace record of an event, if any. */
std::optional<zarn::TraceRecord> lastRecordOf (zarn::TraceEvent event)
{
    const auto& trace = zarn::DiagnosticTrace::instance();
    // Walks back from the newest record over at most capacity entries; with 5 writes and capacity
    // 4 it checks indices 4 down to 1, and with no writes the start index is -1 and the loop never
    // runs.
    for (auto n = trace.writeCount() - 1; n >= std::max<std::int64_t> (0, trace.writeCount() - zarn::DiagnosticTrace::capacity); --n)
        if (const auto record = trace.recordAt (n); record.code == zarn::codeOf (event))
            return record;
    // No record of that event among the records the trace still holds.
    return std::nullopt;
}

// One file holding every key the processor reads at start; each check below looks where that key
// ends up.
TEST_F (SettingsAtStart, EveryKnownKeyIsAppliedAndTheTemplateKeepsTheDefaults)
{
    // oscApprovedDevices holds empty entries and one entry that is not an address; only the two
    // addresses should survive.
    writeSettings ({ { "abletonLink", 0.0 },
                     { "freeRunWhenStopped", 1.0 },
                     { "startAllQuantize", 3.0 },
                     { "loopThresholdDb", -12.5 },
                     { "stretchMode", 1 },
                     { "historyBudgetMB", 2 },
                     { "useBpmDecider", 1 },
                     { "fileFormat", 2 },
                     { "oscEnabled", 1 },
                     { "oscNetwork", 1 },
                     { "oscFraming", 2 },
                     { "oscPort", 9000 },
                     { "oscApprovedDevices", juce::String (",10.0.0.2,,10.0.0.3,no-address,") },
                     { "linkLatencySec", 0.0125 } });

    // Construction alone applies the file; nothing else runs before the checks.
    KorvalAudioProcessor processor;

    EXPECT_EQ (plainGlobal (processor, "freeRunWhenStopped"), 1.0f);
    EXPECT_EQ (plainGlobal (processor, "startAllQuantize"), 3.0f);
    EXPECT_FLOAT_EQ (plainGlobal (processor, "loopThresholdDb"), -12.5f);
    EXPECT_TRUE (processor.getGlobalControls().freeRunWhenStopped.load()) << "the mirror carried it over";
    EXPECT_EQ (processor.getWorker().stretchMode.load(), 1);
    // The stored 2 MB becomes a budget of 2 * bytesPerMegabyte bytes.
    EXPECT_EQ (zarn::MemoryBudget::budgetBytes(), 2 * zarn::MemoryBudget::bytesPerMegabyte);
    EXPECT_TRUE (processor.getGlobalControls().useBpmDecider.load());
    EXPECT_EQ (processor.getUserSettings().fileFormat.load(), 2);

    const auto& osc = processor.getOscServer().getConfig();
    EXPECT_TRUE (osc.enabled);
    EXPECT_TRUE (osc.allowNetwork);
    // The stored framing 2 maps to lengthPrefix.
    EXPECT_EQ (osc.framing, OscFraming::lengthPrefix);
    EXPECT_EQ (osc.port, 9000);
    // Empty entries and the non-address entry are dropped, and the order of the rest is kept.
    EXPECT_EQ (processor.getOscServer().approvedDevices(), juce::StringArray ({ "10.0.0.2", "10.0.0.3" }));

    EXPECT_EQ (processor.getBlockClock().linkLatency.load(), 0.0125);
    // A stored latency also marks the clock's latency as valid.
    EXPECT_TRUE (processor.getBlockClock().linkLatencyValid.load());

    // Applying the stored stretch mode leaves a trace record whose first value is the mode.
    const auto record = lastRecordOf (zarn::TraceEvent::reStretchStrategySet);
    ASSERT_TRUE (record.has_value());
    EXPECT_EQ (record->values[0], 1.0);

    // A new project starts from the layout's defaults, not from the user's settings.
    const auto templateTree = processor.getSession().templateSettingsTree();
    // The template keeps the layout default of -60 dB although the user's file held -12.5.
    const auto threshold = templateTree.getChildWithProperty ("id", KorvalParameters::globalParameterId ("loopThresholdDb"));
    ASSERT_TRUE (threshold.isValid());
    EXPECT_EQ ((float) threshold.getProperty ("value"), -60.0f);
}

// One stored key, its text, and a check run against the processor built from it; the value is
// stored as a string so texts such as nan reach the file.
struct ClampCase
{
    const char* key;
    const char* text;
    std::function<void (KorvalAudioProcessor&)> check;
};

class SettingClamps : public SettingsAtStart, public testing::WithParamInterface<ClampCase>
{
};

TEST_P (SettingClamps, AreAppliedAtStart)
{
    // Only this one key is stored, so every other setting starts at its default.
    writeSettings ({ { GetParam().key, juce::String (GetParam().text) } });
    KorvalAudioProcessor processor;
    GetParam().check (processor);
}

// Converts a megabyte count to bytes for the budget checks.
std::int64_t megabytes (std::int64_t count)
{
    return count * zarn::MemoryBudget::bytesPerMegabyte;
}

// Each case stores one out-of-range or odd text: budgets are held at least 1 MB and at most
// physical memory, ports to 1024..65535, stretch mode to at most 2, latency to maxLinkLatencySec,
// oscNetwork is ignored without oscEnabled, and nan reads as 0.
INSTANTIATE_TEST_SUITE_P (
    Keys, SettingClamps,
    testing::Values (
        ClampCase { "historyBudgetMB", "0", [] (KorvalAudioProcessor&)
                    { EXPECT_EQ (zarn::MemoryBudget::budgetBytes(), megabytes (1)); } },
        ClampCase { "historyBudgetMB", "4096", [] (KorvalAudioProcessor&)
                    {
                        // A reading of 0 or less leaves the 4096 MB request unclamped; with 2048
                        // MB of physical memory the budget becomes 2048 MB.
                        const auto physical = zarn::physicalMemoryMegabytes();
                        EXPECT_EQ (zarn::MemoryBudget::budgetBytes(), megabytes (physical > 0 ? std::min<std::int64_t> (4096, physical) : 4096));
                    } },
        ClampCase { "oscPort", "80", [] (KorvalAudioProcessor& p)
                    { EXPECT_EQ (p.getOscServer().getConfig().port, 1024); } },
        ClampCase { "oscPort", "70000", [] (KorvalAudioProcessor& p)
                    { EXPECT_EQ (p.getOscServer().getConfig().port, 65535); } },
        ClampCase { "stretchMode", "7", [] (KorvalAudioProcessor& p)
                    {
                        // The stored 7 is held to 2, the highest mode accepted.
                        EXPECT_EQ (p.getWorker().stretchMode.load(), 2);
                        const auto record = lastRecordOf (zarn::TraceEvent::reStretchStrategySet);
                        ASSERT_TRUE (record.has_value());
                        EXPECT_EQ (record->values[0], 2.0) << "the trace carries the clamped mode";
                    } },
        ClampCase { "oscNetwork", "1", [] (KorvalAudioProcessor& p)
                    { EXPECT_FALSE (p.getOscServer().getConfig().allowNetwork) << "read only with oscEnabled"; } },
        ClampCase { "linkLatencySec", "5", [] (KorvalAudioProcessor& p)
                    { EXPECT_EQ (p.getBlockClock().linkLatency.load(), zarn::maxLinkLatencySec); } },
        ClampCase { "loopThresholdDb", "nan", [] (KorvalAudioProcessor& p)
                    { EXPECT_EQ (SettingsAtStart::plainGlobal (p, "loopThresholdDb"), 0.0f) << "no number reads as 0"; } }),
    [] (const auto& testCase)
    { return zarn::test::numberedCaseName (std::string (testCase.param.key) + " " + testCase.param.text, testCase.index); });

// A file nested too deeply must be refused before it is parsed, and every processor built
// afterwards starts from defaults and can still save its state, whether processors overlap or come
// one after another.
TEST_F (SettingsAtStart, AFileTheScreenRefusesLeavesEveryInstanceWithItsDefaults)
{
    // Deep enough to overflow the framework's recursive reader if it ever got the text.
    std::string deep;
    // 100000 opening tags give 300000 bytes of nesting.
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    // oscEnabled is valid on its own yet must not be applied: the whole file is refused, not just
    // the deep value.
    const auto content = R"(<PROPERTIES><VALUE name="oscEnabled" val="1"/><VALUE name="stretchMode">)" + deep + "</VALUE></PROPERTIES>";
    const auto file = GlobalSettings::file();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithData (content.data(), content.size()));

    // A non-empty state chunk shows the processor still works after the refused file.
    auto startsWithDefaults = [] (KorvalAudioProcessor& processor)
    {
        EXPECT_EQ (processor.getWorker().stretchMode.load(), 0);
        EXPECT_FALSE (processor.getOscServer().getConfig().enabled);
        juce::MemoryBlock chunk;
        processor.getStateInformation (chunk);
        EXPECT_GT (chunk.getSize(), 0u);
    };
    // The first processor lives on the heap so it can be destroyed after the second, which covers
    // overlapping instances and an instance built after both are gone.
    auto first = std::make_unique<KorvalAudioProcessor>();
    startsWithDefaults (*first);
    {
        KorvalAudioProcessor second;
        startsWithDefaults (second);
    }
    first.reset();
    KorvalAudioProcessor afterBoth;
    startsWithDefaults (afterBoth);
}

// The timer compares current values with those read at start and writes only the ones that differ.
TEST_F (SettingsAtStart, TheTimerWritesChangedValuesBack)
{
    writeSettings ({ { "loopThresholdDb", -30.0 } });
    KorvalAudioProcessor processor;
    // The file starts with only the threshold, so any other key found later was written by the
    // timer.
    ASSERT_FALSE (GlobalSettings::contains ("oscEnabled"));

    setGlobalParameterValue (processor.getParameterState(), "loopThresholdDb", -20.0f);
    // One tick writes the change from -30 to -20.
    processor.timerTick();
    EXPECT_EQ (GlobalSettings::get ("loopThresholdDb").getDoubleValue(), -20.0);
    EXPECT_FALSE (GlobalSettings::contains ("stretchMode")) << "only what changed";

    // A change of one OSC key writes all three.
    auto config = processor.getOscServer().getConfig();
    config.allowNetwork = true;
    // Only allowNetwork changes, yet oscEnabled, at its default 0, and oscFraming are written
    // beside it.
    processor.getOscServer().applyConfig (config);
    processor.timerTick();
    EXPECT_EQ (GlobalSettings::get ("oscNetwork"), "1");
    EXPECT_EQ (GlobalSettings::get ("oscEnabled"), "0");
    EXPECT_EQ (GlobalSettings::get ("oscFraming"), juce::String ((int) config.framing));

    // A value that is no number never reaches the file.
    setGlobalParameterValue (processor.getParameterState(), "loopThresholdDb", std::numeric_limits<float>::quiet_NaN());
    // NaN is skipped, so the file keeps -20.
    processor.timerTick();
    EXPECT_EQ (GlobalSettings::get ("loopThresholdDb").getDoubleValue(), -20.0);

    // The latency is stored with its valid flag on, and the next tick writes it under
    // linkLatencySec.
    processor.getBlockClock().linkLatency.store (0.02);
    processor.getBlockClock().linkLatencyValid.store (true);
    processor.timerTick();
    EXPECT_EQ (GlobalSettings::get ("linkLatencySec").getDoubleValue(), 0.02);
}
} // namespace
