/*
 * Tests the global settings store: where its XML file lives, how reads cache a snapshot keyed by
 * the file's last-write time, and how a set merges keys into the file under a lock file beside it.
 * It also covers damaged, hostile and locked files. readStoredSettings and writeChangedSettings
 * sit on top of the store: they clamp values on read, write only what changed, and advance the
 * caller's baseline only after a successful write. Each test gets its own HOME inside the ctest
 * scratch home. Lock contention is exercised by a forked child that holds the lock and by three
 * copies of this program writing at once.
 */
#include "state/GlobalSettings.h"
#include "state/PersistedSettings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <ostream>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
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

// Past times given to files the tests write themselves, each one distinct, so that the
// store's snapshot (keyed by the file's last-write time) sees every such write.
juce::Time nextDistinctPastTime()
{
    // The counter is shared by every test in the process, so each call returns a time one second
    // later than the last, counted from a fixed past base.
    static juce::int64 seconds = 0;
    return juce::Time (juce::Time (2001, 0, 1, 0, 0).toMilliseconds() + 1000 * ++seconds);
}

/** Every test starts without a settings file, in a home folder of its own inside the scratch
    home that ctest gives the tests (never the user's own): test programs running side by side
    must not share one settings file. */
class GlobalSettingsTest : public testing::Test
{
protected:
    // Refuses to run outside ctest, so a stray run never touches the user's own settings file.
    void SetUp() override
    {
        originalHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
        ASSERT_TRUE (originalHome.contains ("test-home"))
            << "run through ctest, which points HOME at a scratch folder; HOME is " << originalHome;

        // The process id keeps test programs running side by side apart.
        ownHome = juce::File (originalHome).getChildFile ("settings-" + juce::String (::getpid()));
        ASSERT_EQ (::setenv ("HOME", ownHome.getFullPathName().toRawUTF8(), 1), 0);

        settingsFile = GlobalSettings::file();
        settingsFolder = settingsFile.getParentDirectory();
        // Proves the path was resolved from the changed HOME.
        ASSERT_TRUE (settingsFile.isAChildOf (ownHome)) << settingsFile.getFullPathName();
        // Starts without a settings folder even if an earlier run left one.
        removeSettings();
    }

    // Each step checks that SetUp got far enough to set its field, since an ASSERT in SetUp can
    // stop it early.
    void TearDown() override
    {
        // The lock file lives beside the settings file, inside this home.
        if (ownHome != juce::File())
            ownHome.deleteRecursively();
        if (originalHome.isNotEmpty())
            ::setenv ("HOME", originalHome.toRawUTF8(), 1);
    }

    // Handles both a folder and a regular file standing in the folder's place, which one save
    // blocker creates.
    void removeSettings()
    {
        if (settingsFolder.isDirectory())
            settingsFolder.deleteRecursively();
        else
            settingsFolder.deleteFile();
    }

    void writeRawSettings (const juce::String& content)
    {
        ASSERT_TRUE (settingsFolder.createDirectory());
        ASSERT_TRUE (settingsFile.replaceWithText (content));
        // A fresh past time after each write makes the store treat the file as changed from
        // elsewhere.
        ASSERT_TRUE (settingsFile.setLastModificationTime (nextDistinctPastTime()));
    }

    /** The bytes as they are, whether or not they are text. */
    void writeRawBytes (const std::string& bytes)
    {
        ASSERT_TRUE (settingsFolder.createDirectory());
        ASSERT_TRUE (settingsFile.replaceWithData (bytes.data(), bytes.size()));
        ASSERT_TRUE (settingsFile.setLastModificationTime (nextDistinctPastTime()));
    }

    juce::String originalHome;
    juce::File ownHome;
    // Resolved once in SetUp, after HOME has changed.
    juce::File settingsFile;
    juce::File settingsFolder;
};

// The file sits at .config/zarn/zarn.settings under the test HOME, and the options match those
// given to the framework's PropertiesFile when it reads the same file.
TEST_F (GlobalSettingsTest, LivesInTheUsersConfigurationFolder)
{
    const auto expected = ownHome.getChildFile (".config/zarn/zarn.settings");
    EXPECT_EQ (settingsFile, expected);

    const auto options = GlobalSettings::options();
    EXPECT_EQ (options.applicationName, "zarn");
    EXPECT_EQ (options.filenameSuffix, "settings");
    EXPECT_EQ (options.folderName, "zarn");
    EXPECT_FALSE (options.ignoreCaseOfKeyNames);
    EXPECT_EQ (options.storageFormat, juce::PropertiesFile::storeAsXML);
}

// With no file, reads give an empty snapshot and the fallback, and must create neither the folder
// nor the file.
TEST_F (GlobalSettingsTest, NoFileGivesDefaultsAndReadingCreatesNothing)
{
    EXPECT_TRUE (GlobalSettings::snapshot().empty());
    EXPECT_FALSE (GlobalSettings::contains ("stretchMode"));
    EXPECT_EQ (GlobalSettings::get ("stretchMode", "fallback"), "fallback");

    // Every optional in the stored settings stays empty when no key is present.
    const auto stored = zarn::readStoredSettings();
    EXPECT_FALSE (stored.stretchMode.has_value());
    EXPECT_FALSE (stored.collectDiagnostics.has_value());
    EXPECT_FALSE (stored.osc.has_value());
    EXPECT_FALSE (stored.linkLatencySec.has_value());

    EXPECT_FALSE (settingsFile.exists());
    EXPECT_FALSE (settingsFolder.exists());
}

// Each set stores its value as text, so 2 becomes val="2", and three sets give three VALUE
// elements under PROPERTIES.
TEST_F (GlobalSettingsTest, SetWritesTheFrameworksXmlForm)
{
    EXPECT_TRUE (GlobalSettings::set ("stretchMode", 2));
    EXPECT_TRUE (GlobalSettings::set ("linkLatencySec", 0.0103));
    EXPECT_TRUE (GlobalSettings::set ("oscApprovedDevices", juce::String ("10.0.0.2,10.0.0.3")));

    const auto xml = juce::parseXML (settingsFile);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PROPERTIES");
    EXPECT_EQ (xml->getNumChildElements(), 3);
    const auto* mode = xml->getChildByAttribute ("name", "stretchMode");
    ASSERT_NE (mode, nullptr);
    EXPECT_EQ (mode->getTagName(), "VALUE");
    EXPECT_EQ (mode->getStringAttribute ("val"), "2");

    EXPECT_EQ (GlobalSettings::get ("stretchMode"), "2");
    EXPECT_EQ (GlobalSettings::get ("linkLatencySec").getDoubleValue(), 0.0103);
    EXPECT_EQ (GlobalSettings::get ("oscApprovedDevices"), "10.0.0.2,10.0.0.3");
    EXPECT_EQ (GlobalSettings::snapshot().size(), 3u);
}

// On read, stretch mode 7 is clamped to 2 and port 70000 to 65535, empty device entries are
// dropped, and a key that is absent stays empty.
TEST_F (GlobalSettingsTest, StoredValuesAreClampedOnRead)
{
    writeRawSettings (R"(<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="stretchMode" val="7"/>
  <VALUE name="oscPort" val="70000"/>
  <VALUE name="oscNetwork" val="1"/>
  <VALUE name="oscApprovedDevices" val=",10.0.0.1,,10.0.0.2,"/>
</PROPERTIES>)");

    const auto stored = zarn::readStoredSettings();
    EXPECT_EQ (stored.stretchMode, 2);
    EXPECT_EQ (stored.oscPort, 65535);
    // oscNetwork without oscEnabled forms no osc settings.
    EXPECT_FALSE (stored.osc.has_value());
    EXPECT_EQ (stored.approvedDevices, juce::StringArray ({ "10.0.0.1", "10.0.0.2" }));
    EXPECT_FALSE (stored.historyBudgetMB.has_value());
}

// Each rewrite carries a newer time, so the cached snapshot is replaced.
TEST_F (GlobalSettingsTest, ChangesFromElsewhereAreSeenByTheirNewTime)
{
    writeRawSettings (R"(<PROPERTIES><VALUE name="tapeSize" val="1"/></PROPERTIES>)");
    EXPECT_EQ (GlobalSettings::get ("tapeSize"), "1");

    writeRawSettings (R"(<PROPERTIES><VALUE name="tapeSize" val="2"/></PROPERTIES>)");
    EXPECT_EQ (GlobalSettings::get ("tapeSize"), "2");
}

TEST_F (GlobalSettingsTest, NextReadAfterASetReloadsEvenWithTheOldTime)
{
    writeRawSettings (R"(<PROPERTIES><VALUE name="tapeSize" val="1"/></PROPERTIES>)");
    const auto timeBefore = settingsFile.getLastModificationTime();
    EXPECT_EQ (GlobalSettings::get ("tapeSize"), "1");

    ASSERT_TRUE (GlobalSettings::set ("tapeSize", 2));
    // Give the file back the time the cached snapshot was taken at.
    ASSERT_TRUE (settingsFile.setLastModificationTime (timeBefore));

    EXPECT_EQ (GlobalSettings::get ("tapeSize"), "2");
}

// A set whose text equals the stored text, given as 1 or as "1", leaves the file alone, shown by
// its unchanged time; a different value rewrites it and moves the time forward.
TEST_F (GlobalSettingsTest, SettingTheTextAlreadyStoredDoesNotRewriteTheFile)
{
    ASSERT_TRUE (GlobalSettings::set ("fileFormat", 1));
    const auto oldTime = nextDistinctPastTime();
    ASSERT_TRUE (settingsFile.setLastModificationTime (oldTime));

    EXPECT_TRUE (GlobalSettings::set ("fileFormat", 1));
    EXPECT_TRUE (GlobalSettings::set ("fileFormat", juce::String ("1")));
    EXPECT_EQ (settingsFile.getLastModificationTime(), oldTime);

    EXPECT_TRUE (GlobalSettings::set ("fileFormat", 2));
    EXPECT_GT (settingsFile.getLastModificationTime(), oldTime);
}

// A set reads the file and merges into it, so keys this code never wrote survive.
TEST_F (GlobalSettingsTest, ASetKeepsTheKeysAlreadyInTheFile)
{
    writeRawSettings (R"(<PROPERTIES><VALUE name="tourDone" val="1"/></PROPERTIES>)");

    ASSERT_TRUE (GlobalSettings::set ("tapeSize", 2));

    // As the framework's own properties file reads it.
    const juce::PropertiesFile reread (settingsFile, GlobalSettings::options());
    EXPECT_EQ (reread.getValue ("tourDone"), "1");
    EXPECT_EQ (reread.getValue ("tapeSize"), "2");
}

// Truncated, non-text, non-XML and empty content all read as no settings; the next set then
// replaces the file.
TEST_F (GlobalSettingsTest, DamagedFileReadsAsDefaults)
{
    const char* damaged[] = {
        R"(<PROPERTIES><VALUE name="stretchMode" val="2")",
        "PROP\xff\xff\xff\x7f garbage",
        "not xml at all",
        "",
    };

    for (const auto* content : damaged)
    {
        writeRawSettings (content);

        EXPECT_TRUE (GlobalSettings::snapshot().empty()) << content;
        EXPECT_FALSE (zarn::readStoredSettings().stretchMode.has_value()) << content;

        // The next set writes a whole file again, holding what was set since.
        ASSERT_TRUE (GlobalSettings::set ("fileFormat", 0));
        // Only fileFormat remains; nothing from the damaged content is carried over.
        EXPECT_EQ (GlobalSettings::snapshot(), (GlobalSettings::Map { { "fileFormat", "0" } }));
    }
}

// repeated("<a>", 2) gives "<a><a>"; the reserve avoids regrowth for the very large inputs below.
std::string repeated (const std::string& piece, int times)
{
    std::string text;
    text.reserve (piece.size() * (std::size_t) times);
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// nested(2) gives "<a><a></a></a>".
std::string nested (int depth)
{
    return repeated ("<a>", depth) + repeated ("</a>", depth);
}

// manyKeys(2) gives keys k0 and k1, each with val 1.
std::string manyKeys (int count)
{
    std::string text = "<PROPERTIES>";
    for (int i = 0; i < count; ++i)
        text += "<VALUE name=\"k" + std::to_string (i) + "\" val=\"1\"/>";
    return text + "</PROPERTIES>";
}

// Each case must read as wholly empty, so the valid stretchMode beside the hostile part must not
// be kept; afterwards a set and a valid file show the store works again.
TEST_F (GlobalSettingsTest, HostileFilesReadAsEmptyAndValidOnesAsBefore)
{
    const std::string validFile = R"(<PROPERTIES><VALUE name="stretchMode" val="2"/><VALUE name="tapeSize" val="1"/></PROPERTIES>)";
    const std::string valid = R"(<VALUE name="stretchMode" val="2"/>)";
    struct Case
    {
        const char* name;
        std::string content;
    };
    // Covers deep nesting in the root and in a value, nesting spelled with an overlong byte form,
    // escaped references, an internal entity, 200000 keys, maxElements keys, and a file padded
    // with spaces.
    const Case hostile[] = {
        { "30 000 levels in the root", "<PROPERTIES>" + valid + nested (30000) + "</PROPERTIES>" },
        { "100 000 levels in the root", "<PROPERTIES>" + valid + nested (100000) + "</PROPERTIES>" },
        { "30 000 levels in a value", R"(<PROPERTIES><VALUE name="stretchMode">)" + nested (30000) + "</VALUE></PROPERTIES>" },
        { "100 000 levels in a value", R"(<PROPERTIES><VALUE name="stretchMode">)" + nested (100000) + "</VALUE></PROPERTIES>" },
        { "the same levels in the overlong form of '<'", "<PROPERTIES>" + valid + repeated ("\xc0\xbc"
                                                                                            "a>",
                                                                                            100000)
                                                             + "</PROPERTIES>" },
        { "100 000 levels spelled as references in a value",
          R"(<PROPERTIES><VALUE name="foreign" val=")" + repeated ("&lt;a&gt;", 100000) + R"("/></PROPERTIES>)" },
        { "a DOCTYPE with an internal entity",
          R"(<?xml version="1.0"?><!DOCTYPE PROPERTIES [<!ENTITY m "2">]><PROPERTIES><VALUE name="stretchMode" val="&m;"/></PROPERTIES>)" },
        { "200 000 keys", manyKeys (200000) },
        { "more keys than a settings file has, in few bytes", manyKeys ((int) GlobalSettings::maxElements) },
        { "a 64 MiB file", "<PROPERTIES>" + valid + std::string (std::size_t (64) << 20, ' ') + "</PROPERTIES>" },
    };

    for (const auto& c : hostile)
    {
        SCOPED_TRACE (c.name);
        writeRawBytes (c.content);
        // Confirms the whole content reached the disk before the read is judged.
        ASSERT_EQ ((std::size_t) settingsFile.getSize(), c.content.size());
        EXPECT_TRUE (GlobalSettings::snapshot().empty());
        EXPECT_FALSE (zarn::readStoredSettings().stretchMode.has_value());

        // As a damaged file: the next set writes only what was set since.
        ASSERT_TRUE (GlobalSettings::set ("fileFormat", 0));
        EXPECT_EQ (GlobalSettings::snapshot(), (GlobalSettings::Map { { "fileFormat", "0" } }));

        // A valid file read in full afterwards shows a refusal leaves nothing behind.
        writeRawBytes (validFile);
        EXPECT_EQ (GlobalSettings::snapshot(), (GlobalSettings::Map { { "stretchMode", "2" }, { "tapeSize", "1" } }));
    }
}

// Covers forms the framework writes: a byte order mark, a key held twice where the last text wins,
// a value kept as child markup that is returned as its text, and names and texts beyond ASCII.
TEST_F (GlobalSettingsTest, ValidFilesInEveryFormTheFrameworkWritesAreRead)
{
    struct Case
    {
        const char* name;
        std::string content;
        GlobalSettings::Map expected;
    };
    const Case cases[] = {
        { "a byte order mark first", "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES><VALUE name=\"tapeSize\" val=\"2\"/></PROPERTIES>", { { "tapeSize", "2" } } },
        { "a key held twice keeps its last text", R"(<PROPERTIES><VALUE name="a" val="1"/><VALUE name="a" val="2"/></PROPERTIES>)", { { "a", "2" } } },
        { "a value kept as markup", R"(<PROPERTIES><VALUE name="a"><x y="1"/></VALUE></PROPERTIES>)", { { "a", "<x y=\"1\"/>" } } },
        { "names and texts beyond ASCII", "<PROPERTIES><VALUE name=\"n\xc3\xa9\" val=\"\xe2\x82\xac\"/></PROPERTIES>", { { juce::String::fromUTF8 ("n\xc3\xa9"), juce::String::fromUTF8 ("\xe2\x82\xac") } } },
    };
    for (const auto& c : cases)
    {
        writeRawBytes (c.content);
        EXPECT_EQ (GlobalSettings::snapshot(), c.expected) << c.name;
    }
}

TEST_F (GlobalSettingsTest, AValueThatReadsAsMarkupIsWrittenBackAsText)
{
    // The framework's properties file parses every text it writes, to keep markup as markup;
    // texts from the file are never parsed a second time here.
    writeRawBytes (R"(<PROPERTIES><VALUE name="foreign" val="&lt;a&gt;&lt;b/&gt;&lt;/a&gt;"/></PROPERTIES>)");
    // The escaped references read back as markup text.
    ASSERT_EQ (GlobalSettings::get ("foreign"), "<a><b/></a>");

    ASSERT_TRUE (GlobalSettings::set ("tapeSize", 1));
    EXPECT_EQ (GlobalSettings::get ("foreign"), "<a><b/></a>");
    const auto xml = juce::parseXML (settingsFile);
    ASSERT_NE (xml, nullptr);
    const auto* foreign = xml->getChildByAttribute ("name", "foreign");
    ASSERT_NE (foreign, nullptr);
    // After the rewrite the value is still an attribute with no child elements, so its text was
    // not turned into markup.
    EXPECT_EQ (foreign->getNumChildElements(), 0);
    EXPECT_EQ (foreign->getStringAttribute ("val"), "<a><b/></a>");
}

//==============================================================================
/** Things that make a save fail even for root, who may write into read-only folders. */
struct SaveBlocker
{
    const char* name;
    void (*block) (const juce::File& settingsFile);
};

// Each blocker puts something in the path that no permission lets a save replace: a file where the
// folder must be created, or a folder where the file must be written.
const SaveBlocker saveBlockers[] = {
    { "a regular file where the settings folder belongs",
      [] (const juce::File& f)
      {
          // The grandparent is the test home; it must exist before a file can take the settings
          // folder's place.
          ASSERT_TRUE (f.getParentDirectory().getParentDirectory().createDirectory());
          ASSERT_TRUE (f.getParentDirectory().replaceWithText ("in the way"));
      } },
    { "a folder where the settings file belongs",
      [] (const juce::File& f)
      { ASSERT_TRUE (f.createDirectory()); } },
};

// After a failed save, neither the key nor the baseline nor the last-written latency moves, so the
// next pass still sees the change; once the blocker is gone, the same call writes the change and
// advances both.
TEST_F (GlobalSettingsTest, AFailedSaveIsReportedAndWrittenOnALaterAttempt)
{
    for (const auto& blocker : saveBlockers)
    {
        SCOPED_TRACE (blocker.name);
        removeSettings();
        blocker.block (settingsFile);

        EXPECT_FALSE (GlobalSettings::set ("tapeSize", 1));
        EXPECT_FALSE (GlobalSettings::contains ("tapeSize"));

        // baseline stands for what is in the file; current differs from it only in
        // historyBudgetMB, 4096 against 2048.
        zarn::PersistedSettings baseline;
        baseline.historyBudgetMB = 4096;
        auto current = baseline;
        current.historyBudgetMB = 2048;
        // 1.0 differs from the latency of 0.01 passed below, so the latency is due for writing as
        // well.
        double lastWrittenLatency = 1.0;

        EXPECT_FALSE (zarn::writeChangedSettings (current, baseline, 0.01, lastWrittenLatency));
        EXPECT_EQ (baseline.historyBudgetMB, 4096);
        EXPECT_EQ (lastWrittenLatency, 1.0);

        // Removing the blocker is the only change before the retry.
        removeSettings();

        EXPECT_TRUE (zarn::writeChangedSettings (current, baseline, 0.01, lastWrittenLatency));
        EXPECT_EQ (baseline.historyBudgetMB, 2048);
        EXPECT_EQ (lastWrittenLatency, 0.01);
        EXPECT_EQ (GlobalSettings::get ("historyBudgetMB"), "2048");
        EXPECT_EQ (GlobalSettings::get ("linkLatencySec").getDoubleValue(), 0.01);
    }
}

// setAll writes three keys in one save, and the budget of 6000000 is written whole.
TEST_F (GlobalSettingsTest, SeveralKeysAreWrittenInOneSaveUnderALockBesideTheFile)
{
    ASSERT_TRUE (GlobalSettings::setAll ({ { "stretchMode", 2 },
                                           { "historyBudgetMB", juce::int64 (6000000) },
                                           { "loopThresholdDb", -12.5 } }));

    EXPECT_EQ (GlobalSettings::get ("stretchMode"), "2");
    EXPECT_EQ (GlobalSettings::get ("historyBudgetMB"), "6000000") << "a budget beyond 32 bits of bytes is kept whole";
    EXPECT_EQ (GlobalSettings::get ("loopThresholdDb"), "-12.5");

    EXPECT_EQ (GlobalSettings::lockFile().getParentDirectory(), settingsFolder);
    // The lock file stays on disk after the save, inside the settings folder.
    EXPECT_TRUE (GlobalSettings::lockFile().existsAsFile());
}

/** A process of its own that holds the settings lock until told to let go. */
class LockHolder
{
public:
    // Two pipes carry the handshake: the child sends one byte on ready telling whether it got the
    // lock, and release is never written, so the parent closing its end ends the child's read. If
    // a pipe cannot be made, child stays -1 and holding stays false.
    explicit LockHolder (const juce::File& lockFile)
    {
        if (::pipe (ready) != 0 || ::pipe (release) != 0)
            return;

        const auto path = lockFile.getFullPathName().toStdString();
        // fcntl locks belong to a process and never conflict with the same process's own locks, so
        // only another process can make the store's attempt here fail.
        child = ::fork();
        if (child == 0)
        {
            // Only calls that are safe after a fork from a program with threads. The child's
            // copy of the release pipe's write end goes, so the parent's close is its signal.
            ::close (release[1]);
            ::close (ready[0]);
            // O_CREAT makes the lock file if the store has not made it yet.
            const int descriptor = ::open (path.c_str(), O_RDWR | O_CREAT, 0600);
            // l_start and l_len start at zero, which covers the whole file.
            struct flock whole = {};
            whole.l_type = F_WRLCK;
            whole.l_whence = SEEK_SET;
            // F_SETLK does not wait, so a lock held elsewhere is reported as 0 instead of
            // blocking.
            const char held = descriptor >= 0 && ::fcntl (descriptor, F_SETLK, &whole) == 0 ? 1 : 0;
            [[maybe_unused]] const auto sent = ::write (ready[1], &held, 1);
            char ignored;
            // read returns 0 once every write end of release is closed.
            [[maybe_unused]] const auto got = ::read (release[0], &ignored, 1); // until the parent lets go
            ::_exit (0);
        }

        char held = 0;
        // read blocks until the child reports, so the lock is held or refused before the
        // constructor returns.
        holding = child > 0 && ::read (ready[0], &held, 1) == 1 && held == 1;
    }

    // Closing the last write end wakes the child, and waitpid reaps it so the lock is gone before
    // the test goes on; later calls do nothing.
    void letGo()
    {
        if (child <= 0)
            return;
        ::close (release[1]);
        int status = 0;
        ::waitpid (child, &status, 0);
        child = -1;
    }

    ~LockHolder()
    {
        letGo();
        // The remaining pipe ends are closed here.
        for (const int descriptor : { ready[0], ready[1], release[0] })
            if (descriptor >= 0)
                ::close (descriptor);
    }

    bool holding = false;

private:
    int ready[2] { -1, -1 };
    int release[2] { -1, -1 };
    // -1 before a fork, after the fork fails or after the child is reaped; 0 only inside the
    // child.
    pid_t child = -1;
};

// While another process holds the lock, a plain set and writeChangedSettings both fail without
// writing the file or moving the baseline; after letGo the same call writes both keys and moves
// the baseline.
TEST_F (GlobalSettingsTest, ALockHeldByAnotherProcessIsAFailedWriteThatALaterPassMakesGood)
{
    ASSERT_TRUE (settingsFolder.createDirectory());
    LockHolder other (GlobalSettings::lockFile());
    ASSERT_TRUE (other.holding);

    zarn::PersistedSettings baseline;
    auto current = baseline;
    current.stretchMode = 2;
    current.fileFormat = 0;
    double lastWrittenLatency = 1.0;

    EXPECT_FALSE (GlobalSettings::set ("tapeSize", 1));
    EXPECT_FALSE (zarn::writeChangedSettings (current, baseline, 0.01, lastWrittenLatency));
    EXPECT_FALSE (settingsFile.existsAsFile()) << "nothing was written without the lock";
    EXPECT_EQ (baseline.stretchMode, 0);
    EXPECT_EQ (lastWrittenLatency, 1.0);

    other.letGo();

    EXPECT_TRUE (zarn::writeChangedSettings (current, baseline, 0.01, lastWrittenLatency));
    EXPECT_EQ (GlobalSettings::get ("stretchMode"), "2");
    EXPECT_EQ (GlobalSettings::get ("fileFormat"), "0");
    EXPECT_EQ (baseline.stretchMode, 2);
    EXPECT_EQ (lastWrittenLatency, 0.01);
}

//==============================================================================
// Two processes writing at once: the test program starts copies of itself that each run
// only the writer below, told apart by an environment variable.
constexpr const char* writerVariable = "ZARN_SETTINGS_WRITER";
// Start time in milliseconds, so all writers begin together.
constexpr const char* writerStartVariable = "ZARN_SETTINGS_WRITER_START";
constexpr int keysPerWriter = 8;
// 8 keys times 25 rounds is 200 sets per writer, and the last round leaves every key at 24.
constexpr int roundsPerWriter = 25;

// writerKey ("A", 3) gives "writerA3".
juce::String writerKey (const juce::String& writer, int key)
{
    return "writer" + writer + juce::String (key);
}

// Without the variable this test is skipped, so a normal run passes over it.
TEST (GlobalSettingsWriterProcess, WritesItsOwnKeys)
{
    const char* writer = std::getenv (writerVariable);
    if (writer == nullptr)
        GTEST_SKIP() << "runs only as a child of GlobalSettingsTest.TwoProcessesWritingAtOnceKeepEveryKey";

    // Every writer starts at the same moment, so that their writes overlap.
    if (const char* start = std::getenv (writerStartVariable))
        while (juce::Time::currentTimeMillis() < juce::String (start).getLargeIntValue())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

    // A set that could not have the lock in time reports it, and the caller tries again
    // later, as the settings write-back does; what must never happen is a key lost silently.
    // How often a set must wait depends on how the machine shares its cores among the writers,
    // so only a writer that never gets through is a failure.
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    // Each set is retried every 5 ms until it succeeds, with 30 seconds for the whole writer.
    for (int round = 0; round < roundsPerWriter; ++round)
        for (int key = 0; key < keysPerWriter; ++key)
            while (! GlobalSettings::set (writerKey (writer, key), round))
            {
                // The ASSERT ends the test function, so a writer past its deadline fails once
                // instead of spinning.
                ASSERT_LT (std::chrono::steady_clock::now(), giveUpAt) << writerKey (writer, key);
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
}

// Starts three copies of this program, each running only the writer test, and checks that all 24
// keys hold the last round's value, so no writer's merge erased another writer's key.
TEST_F (GlobalSettingsTest, TwoProcessesWritingAtOnceKeepEveryKey)
{
    const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    // 500 ms ahead gives all three children time to start before writing begins.
    const auto startAt = juce::String (juce::Time::currentTimeMillis() + 500);
    const juce::StringArray writers { "A", "B", "C" };

    std::vector<std::unique_ptr<juce::ChildProcess>> children;
    for (const auto& writer : writers)
    {
        auto child = std::make_unique<juce::ChildProcess>();
        // env sets the two variables for the child alone, and the filter runs only the writer
        // test.
        ASSERT_TRUE (child->start (juce::StringArray { "/usr/bin/env",
                                                       juce::String (writerVariable) + "=" + writer,
                                                       juce::String (writerStartVariable) + "=" + startAt,
                                                       program,
                                                       "--gtest_filter=GlobalSettingsWriterProcess.*" }));
        children.push_back (std::move (child));
    }

    for (std::size_t i = 0; i < children.size(); ++i)
    {
        // Reads until the child closes its output, so the wait below mostly collects the exit
        // code.
        const auto output = children[i]->readAllProcessOutput();
        ASSERT_TRUE (children[i]->waitForProcessToFinish (60000));
        EXPECT_EQ (children[i]->getExitCode(), 0u) << output;
        // A skipped writer also exits with 0, so the passed line shows the writer really ran.
        EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
    }

    const auto settings = GlobalSettings::snapshot();
    // Exactly 3 × 8 = 24 keys, since this test's HOME started without a file.
    EXPECT_EQ (settings.size(), static_cast<std::size_t> (writers.size() * keysPerWriter));
    for (const auto& writer : writers)
        for (int key = 0; key < keysPerWriter; ++key)
            EXPECT_EQ (GlobalSettings::get (writerKey (writer, key)), juce::String (roundsPerWriter - 1))
                << writerKey (writer, key);
}
} // namespace
