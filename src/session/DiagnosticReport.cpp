/*
 * Builds the diagnostic report archive from the trace ring and the gathered facts. write drives
 * the whole job. It makes a private temporary folder and writes each text file there, then adds
 * the files that were written to a ZIP builder. It streams the archive to a hidden partial file
 * beside the target and renames that onto the target only when the archive was written whole.
 * writeAsync runs write on a thread of its own and passes the result to the message thread; the
 * temporary folder is removed on every path after it was made.
 */
#include "session/DiagnosticReport.h"

#include "platform/Platform.h"
#include "session/ProjectFile.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

namespace DiagnosticReport
{
namespace
{
constexpr int archiveCompressionLevel = 9;
constexpr std::size_t archiveBufferBytes = 16384;

juce::String dateAndTime (const juce::Time& time)
{
    // The arguments ask for the date, the time, seconds and a 24-hour clock.
    return time.toString (true, true, true, true);
}

juce::String generalNotation (double value)
{
    // A default stream writes a double in general notation with six significant digits, so
    // 0.1234567 comes out as 0.123457 and 1e-7 as 1e-07.
    std::ostringstream text;
    text << value;
    return text.str();
}

juce::String headLine (std::int64_t total, std::int64_t kept)
{
    juce::String line = "zarn diagnostic trace -- " + juce::String (kept) + " events";
    // The ring keeps at most capacity records and overwrites the oldest; e.g. if 1500 were written
    // to a ring of 1000, the line says 1000 events, the oldest 500 of 1500 dropped.
    if (total <= zarn::DiagnosticTrace::capacity)
        return line + " (none dropped)";
    return line + " (the oldest " + juce::String (total - kept) + " of " + juce::String (total) + " were dropped)";
}

/** Lines joined by line feeds, one more after the last, each written as CR LF. */
bool writeText (const juce::File& file, const juce::StringArray& lines)
{
    // With asUnicode false the text is written as 8-bit and each LF becomes CR LF. A false return
    // means the file could not be written, and write records its name in missing.
    return file.replaceWithText (lines.joinIntoString ("\n") + "\n", false, false, "\r\n");
}

/** A folder only this process can enter, under the system's temporary folder. */
juce::File makePrivateFolder()
{
    // mkdtemp replaces the six trailing X characters in place and creates the folder with
    // owner-only permissions. An empty File tells write that no folder exists.
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("zarn-diagnostic-report-XXXXXX")
                       .getFullPathName()
                       .toStdString();
    if (::mkdtemp (pattern.data()) == nullptr)
        return {};
    return juce::File (juce::String (pattern));
}

} // namespace

juce::String recordLine (const zarn::TraceRecord& record)
{
    juce::StringArray fields;
    // The time keeps one decimal place, and each stored value goes through generalNotation.
    fields.add (juce::String (record.timeMs, 1));
    fields.add (juce::String (record.position));
    fields.add (juce::String (record.index));
    fields.add (juce::String (record.code));
    for (const auto value : record.values)
        fields.add (generalNotation (value));
    return fields.joinIntoString (", ");
}

juce::String buildLine()
{
    // The module's modification time is what the report shows as the build time.
    const auto module = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    const auto builtMs = zarn::platform::fileModificationTimeMs (module.getFullPathName().toRawUTF8());
    return "zarn " + juce::String (ProjectFile::productVersion) + ", plugin " + module.getFullPathName() + ", built "
           + dateAndTime (juce::Time (builtMs));
}

std::vector<TextFile> traceFiles (const zarn::DiagnosticTrace& trace, const juce::String& build)
{
    // writeCount counts every record ever written, so the records kept are the last min(total,
    // capacity), read oldest first starting at total - kept.
    const auto total = trace.writeCount();
    const auto kept = juce::jmin (total, zarn::DiagnosticTrace::capacity);
    const juce::StringArray head { headLine (total, kept), build };

    TextFile all { "all.txt", head };
    std::map<int, TextFile> perIndex;
    for (auto n = total - kept; n < total; ++n)
    {
        const auto record = trace.recordAt (n);
        const auto line = recordLine (record);
        all.lines.add (line);

        auto found = perIndex.find (record.index);
        if (found == perIndex.end())
        {
            // Indexes are zero-based in the trace and one-based in file names, so index 0 goes to
            // tape-1.txt; a negative index goes to a global file.
            const auto name = record.index < 0 ? juce::String ("global.txt") : "tape-" + juce::String (record.index + 1) + ".txt";
            // Each new per-index file starts with copies of the two head lines.
            found = perIndex.emplace (record.index, TextFile { name, head }).first;
        }
        found->second.lines.add (line);
    }

    std::vector<TextFile> files { std::move (all) };
    // Every negative index shares "global.txt": merge them in order of appearance.
    TextFile global { "global.txt", head };
    bool anyGlobal = false;
    for (auto& [index, file] : perIndex)
        if (index < 0)
        {
            anyGlobal = true;
            // Starting at head.size() skips the head lines that each per-index file already holds,
            // so global.txt carries its head only once.
            for (int i = head.size(); i < file.lines.size(); ++i)
                global.lines.add (file.lines[i]);
        }
    if (anyGlobal)
        files.push_back (std::move (global));
    // std::map iterates in ascending index order, so the tape files follow global.txt from tape-1
    // upward.
    for (auto& [index, file] : perIndex)
        if (index >= 0)
            files.push_back (std::move (file));
    return files;
}

juce::StringArray reportLines (const DiagnosticFacts& facts)
{
    return {
        "zarn " + juce::String (ProjectFile::productVersion) + ", report of " + dateAndTime (juce::Time::getCurrentTime()),
        "Host: " + facts.hostDescription + ", " + juce::SystemStats::getOperatingSystemName() + ", "
            + juce::SystemStats::getCpuModel().trim(),
        "Audio: " + generalNotation (facts.sampleRate) + " Hz, " + juce::String (facts.blockSize) + "-sample blocks; instances "
            + juce::String (facts.instances) + ", tapes added " + juce::String (facts.tapesAdded) + ", stretch mode "
            + juce::String (facts.stretchMode) + ", file format " + juce::String (facts.fileFormat)
    };
}

DiagnosticReportResult write (const zarn::DiagnosticTrace& trace, const DiagnosticFacts& facts, const juce::File& target)
{
    DiagnosticReportResult result;
    const auto folder = makePrivateFolder();
    // Without a folder nothing is written, and the default result (failed, nothing missing) goes
    // back.
    if (folder == juce::File())
        return result;

    auto files = traceFiles (trace, buildLine());
    files.push_back ({ "report.txt", reportLines (facts) });

    juce::ZipFile::Builder builder;
    int added = 0;
    for (const auto& file : files)
    {
        const auto path = folder.getChildFile (file.name);
        // A file that cannot be written is left out of the archive and named in missing, so the
        // report can still go out without it.
        if (writeText (path, file.lines))
        {
            builder.addFile (path, archiveCompressionLevel, file.name);
            ++added;
        }
        else
        {
            result.missing.add (file.name);
        }
    }

    // The archive goes beside the target first; only a whole archive replaces the target.
    const auto temporary = target.getSiblingFile ("." + target.getFileName()).getNonexistentSibling (false).withFileExtension ("partial");
    // written stays false when no file was added, when the stream cannot be opened, or when any
    // write fails; the partial file is then deleted.
    bool written = false;
    if (added > 0)
    {
        juce::FileOutputStream out (temporary, archiveBufferBytes);
        if (out.openedOk())
        {
            // The flush and the stream status also catch write errors that show up only when the
            // buffer is emptied.
            written = builder.writeToStream (out, nullptr);
            out.flush();
            written = written && ! out.getStatus().failed();
        }
    }

    // On POSIX systems std::rename replaces an existing target in one step, so the user's old file
    // stays until the new archive is complete.
    if (written && std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
        result.outcome = result.missing.isEmpty() ? DiagnosticReportResult::Outcome::complete
                                                  : DiagnosticReportResult::Outcome::partial;
    else
        temporary.deleteFile();

    // The temporary text files are removed whether or not the archive was placed.
    folder.deleteRecursively();
    return result;
}

void writeAsync (DiagnosticFacts facts, juce::File target, std::function<void (DiagnosticReportResult)> onDone)
{
    // A thread of its own that ends itself: the message thread stays free while the ring is
    // turned into text and compressed.
    const bool launched = juce::Thread::launch ([facts = std::move (facts), target = std::move (target), onDone]
                                                {
                                                    // The lambda owns copies of facts and target, so the
                                                    // caller's values may go out of scope before it
                                                    // runs; the ring read is the process-wide instance.
                                                    auto result = write (zarn::DiagnosticTrace::instance(), facts, target);
                                                    juce::MessageManager::callAsync ([onDone, result]
                                                                                     {
                                                                                         if (onDone)
                                                                                             onDone (result); }); });
    // When the thread cannot start, onDone is called at once on the calling thread with a failed
    // result.
    if (! launched && onDone)
        onDone (DiagnosticReportResult {});
}
} // namespace DiagnosticReport
