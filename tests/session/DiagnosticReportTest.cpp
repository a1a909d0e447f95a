/*
 * Tests the diagnostic report, which turns events in the shared trace ring into text files and
 * packs them into a ZIP at the target. The files are all.txt for every event, global.txt for index
 * -1, one tape file per tape index, and report.txt for the audio set-up. The fixture empties the
 * ring before each test and restores the tracing switch afterwards, so each test sees only its own
 * events. linesOf reads an entry back and checks that it ends with CR LF.
 */
#include "session/DiagnosticReport.h"
#include "core/DiagnosticTrace.h"
#include "plugin/KorvalAudioProcessor.h"

#include <gtest/gtest.h>

namespace
{
/** Each test starts from an empty ring and leaves tracing as it found it. */
class DiagnosticReportTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The state is remembered for TearDown. Enabling first makes the next disable a real
        // change from enabled, whatever the state was, and the final enable lets the test write.
        wasEnabled = trace.isEnabled();
        trace.setEnabled (true);
        trace.setEnabled (false); // empties the ring
        trace.setEnabled (true);
    }

    void TearDown() override { trace.setEnabled (wasEnabled); }

    zarn::DiagnosticTrace& trace = zarn::DiagnosticTrace::instance();
    bool wasEnabled = true;
};

// Returns an entry's lines, or an empty array when the entry is missing. Each file must end with
// CR LF, and trimming that first keeps the split from adding an empty last line.
juce::StringArray linesOf (juce::ZipFile& zip, const juce::String& name)
{
    const auto* entry = zip.getEntry (name);
    if (entry == nullptr)
        return {};
    std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (*entry));
    const auto text = in->readEntireStreamAsString();
    EXPECT_TRUE (text.endsWith ("\r\n")) << name;
    return juce::StringArray::fromLines (text.trimCharactersAtEnd ("\r\n"));
}
} // namespace

TEST_F (DiagnosticReportTest, ArchiveHoldsTheTraceFilesAndTheReport)
{
    // The second argument is the tape index and the third the position, as the expected lines
    // show. Index -1 goes to global.txt, index 0 to tape-1.txt and index 2 to tape-3.txt, and
    // values not given are written as 0.
    trace.write (zarn::TraceEvent::stateChunkProduced, -1, 5, 0.1, 120.0, 1e-7);
    trace.write (zarn::TraceEvent::stateChunkProduced, 0, 6);
    trace.write (zarn::TraceEvent::stateChunkProduced, 2, 7, 48000.0, 0.5, 1234567.0);

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("report-test-" + juce::Uuid().toString());
    ASSERT_TRUE (folder.createDirectory());
    const auto target = folder.getChildFile ("zarn-diagnostics.zip");
    // An existing file at the target must be replaced rather than make the write fail.
    ASSERT_TRUE (target.replaceWithText ("the user's old file"));

    DiagnosticFacts facts;
    facts.sampleRate = 48000.0;
    facts.blockSize = 512;
    facts.tapesAdded = 2;
    const auto result = DiagnosticReport::write (trace, facts, target);
    ASSERT_TRUE (result.isComplete()) << result.missing.joinIntoString (", ");

    juce::ZipFile zip (target);
    juce::StringArray names;
    for (int i = 0; i < zip.getNumEntries(); ++i)
        names.add (zip.getEntry (i)->filename);
    // Sorted so the check doesn't depend on the order in which entries were added.
    names.sort (false);
    EXPECT_EQ (names.joinIntoString (" "), "all.txt global.txt report.txt tape-1.txt tape-3.txt");

    const auto all = linesOf (zip, "all.txt");
    // Two head lines come first, then one line per event. Values keep six significant digits, so
    // 1234567 becomes 1.23457e+06 and 1e-7 becomes 1e-07, and 28 is the code written for
    // stateChunkProduced.
    ASSERT_EQ (all.size(), 5);
    EXPECT_EQ (all[0], "zarn diagnostic trace -- 3 events (none dropped)");
    EXPECT_TRUE (all[1].startsWith ("zarn 1.0.0, plugin ")) << all[1];
    EXPECT_TRUE (all[2].endsWith (", 5, -1, 28, 0.1, 120, 1e-07, 0, 0, 0")) << all[2];
    EXPECT_TRUE (all[4].endsWith (", 7, 2, 28, 48000, 0.5, 1.23457e+06, 0, 0, 0")) << all[4];

    const auto tape3 = linesOf (zip, "tape-3.txt");
    // A tape file repeats the head lines of all.txt and holds only that tape's event.
    ASSERT_EQ (tape3.size(), 3);
    EXPECT_EQ (tape3[0], all[0]);
    EXPECT_EQ (tape3[2], all[4]);

    const auto report = linesOf (zip, "report.txt");
    ASSERT_EQ (report.size(), 3);
    EXPECT_TRUE (report[0].startsWith ("zarn 1.0.0, report of "));
    EXPECT_TRUE (report[1].startsWith ("Host: Unknown, "));
    // Fields of facts left at their defaults show as instances 0, stretch mode 0 and file format
    // 1.
    EXPECT_EQ (report[2], "Audio: 48000 Hz, 512-sample blocks; instances 0, tapes added 2, stretch mode 0, file format 1");

    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "no temporary file stays behind";
    folder.deleteRecursively();
}

TEST_F (DiagnosticReportTest, AnEmptyRingGivesOnlyTheHeadLines)
{
    // The second argument becomes the second head line, so an empty ring gives exactly the count
    // line and "build".
    const auto files = DiagnosticReport::traceFiles (trace, "build");
    ASSERT_EQ (files.size(), 1u);
    EXPECT_EQ (files[0].name, "all.txt");
    EXPECT_EQ (files[0].lines.joinIntoString ("|"), "zarn diagnostic trace -- 0 events (none dropped)|build");
}

TEST_F (DiagnosticReportTest, AFullRingReportsWhatWasDropped)
{
    // Writes capacity + 10 events with positions counting up from 0, so the ring keeps positions
    // 10 onward. The expected head puts capacity at 262144.
    for (std::int64_t i = 0; i < zarn::DiagnosticTrace::capacity + 10; ++i)
        trace.write (zarn::TraceEvent::stateChunkProduced, -1, i);
    const auto files = DiagnosticReport::traceFiles (trace, "build");
    EXPECT_EQ (files[0].lines[0], "zarn diagnostic trace -- 262144 events (the oldest 10 of 262154 were dropped)");
    EXPECT_EQ (files[0].lines.size(), 2 + (int) zarn::DiagnosticTrace::capacity);
    EXPECT_TRUE (files[0].lines[2].contains (", 10, -1, ")) << files[0].lines[2];
}

TEST_F (DiagnosticReportTest, RecordLinesRoundAndFormatAsTheReportShowsThem)
{
    zarn::TraceRecord record;
    record.timeMs = 1234.56;
    record.position = -3;
    record.index = 1;
    record.code = 46;
    record.values = { 0.1, 120.0, 1e-7, 48000.0, 0.5, 1234567.0 };
    EXPECT_EQ (DiagnosticReport::recordLine (record), "1234.6, -3, 1, 46, 0.1, 120, 1e-07, 48000, 0.5, 1.23457e+06");
}

TEST_F (DiagnosticReportTest, AnUnwritableTargetFailsAndLeavesNothingBehind)
{
    // Under /proc the folder can't be created, so the write must fail and leave no file at the
    // target.
    const auto target = juce::File ("/proc/zarn-cannot-write-here/report.zip");
    const auto result = DiagnosticReport::write (trace, {}, target);
    EXPECT_EQ (result.outcome, DiagnosticReportResult::Outcome::failed);
    EXPECT_FALSE (target.exists());
}

TEST_F (DiagnosticReportTest, TheProcessorReportsItsOwnAudioSetUp)
{
    KorvalAudioProcessor processor;
    // Mask 0b1011 has three bits set, which the report shows as tapes added 3.
    processor.getModel().presentMask.store (0b1011);
    processor.getWorker().stretchMode.store (2);
    processor.prepareToPlay (44100.0, 256);

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("report-test-" + juce::Uuid().toString());
    ASSERT_TRUE (folder.createDirectory());
    const auto target = folder.getChildFile ("zarn-diagnostics.zip");
    // The processor fills in the facts itself, so the report carries the rate and block size given
    // to prepareToPlay.
    ASSERT_TRUE (processor.writeDiagnosticReport (target));
    processor.releaseResources();

    juce::ZipFile zip (target);
    const auto report = linesOf (zip, "report.txt").joinIntoString ("\n");
    EXPECT_TRUE (report.contains ("Audio: 44100 Hz, 256-sample blocks; instances ")) << report;
    EXPECT_TRUE (report.contains ("tapes added 3, stretch mode 2, file format 1")) << report;
    folder.deleteRecursively();
}
