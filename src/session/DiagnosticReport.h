#pragma once

#include "core/DiagnosticTrace.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

/** What the report says about the build, the host and the audio set-up; the processor gathers
    it on the message thread. */
struct DiagnosticFacts
{
    juce::String hostDescription { "Unknown" };
    double sampleRate = 0.0; // as last prepared
    int blockSize = 0;
    int instances = 0;  // processors alive in this process
    int tapesAdded = 0; // bits set in the present-tape mask
    int stretchMode = 0;
    int fileFormat = 1;
};

/** How writing a report went. */
struct DiagnosticReportResult
{
    enum class Outcome
    {
        complete, // every file is in the archive and the archive is in place
        partial,  // the archive is in place, but the files named in missing could not be made
        failed    // no archive was put in place; the target was left as it was
    };

    Outcome outcome = Outcome::failed;
    juce::StringArray missing;

    [[nodiscard]] bool isComplete() const noexcept { return outcome == Outcome::complete; }
};

/** The diagnostic report: the trace ring as text files, one for everything, one for events
    about no single tape and one per tape, and report.txt with the facts above, zipped into the
    file the user chose. */
namespace DiagnosticReport
{
/** One text file of the report: its name in the archive and its lines. */
struct TextFile
{
    juce::String name;
    juce::StringArray lines;
};

/** The trace files from a snapshot of the ring: "all.txt" first, then "global.txt" when any
    record is about no single tape, then "tape-N.txt" for each tape that wrote, in ascending
    order. Every file starts with the two head lines. Reads the ring without stopping its
    writers, so a record may come out torn. */
[[nodiscard]] std::vector<TextFile> traceFiles (const zarn::DiagnosticTrace& trace, const juce::String& buildLine);

/** One record as a line: time (one decimal), position, index, code, then the six values in the
    general notation of six significant digits, joined by ", ". */
[[nodiscard]] juce::String recordLine (const zarn::TraceRecord& record);

/** The second head line: version, the plug-in module's path and its build time. */
[[nodiscard]] juce::String buildLine();

/** The three lines of report.txt. */
[[nodiscard]] juce::StringArray reportLines (const DiagnosticFacts& facts);

/** Writes the report: the text files go into a private temporary folder, the archive into a
    temporary file beside the target, which is then renamed onto the target, so a failure never
    costs the user an existing file. Blocking; call it off the message thread (writeAsync). */
[[nodiscard]] DiagnosticReportResult write (const zarn::DiagnosticTrace& trace, const DiagnosticFacts& facts,
                                            const juce::File& target);

/** Runs write on a background thread of its own and calls onDone with the result on the message
    thread. */
void writeAsync (DiagnosticFacts facts, juce::File target, std::function<void (DiagnosticReportResult)> onDone);
} // namespace DiagnosticReport
