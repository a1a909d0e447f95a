#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <map>
#include <utility>
#include <variant>
#include <vector>

namespace zarn
{
/** The per-user settings that every plug-in instance shares: texts by key in one XML
    properties file, "zarn/zarn.settings" in the user's application-data folder.

    Reads go through one process-wide snapshot of the file that is parsed again only when the
    file's path or last-write time changed, or after a set. Every set re-reads the file and
    writes it back under a lock shared between processes (a lock file beside the settings
    file), so keys written meanwhile by another instance or another process survive.

    Any program of the user can write the file, and every instance reads it inside the host's
    process: its bytes are read once, screened (OutsideXml) with limits of a settings file's
    own, and only then parsed. A file refused by the screen reads as a damaged one does: empty.

    Meant for the message thread (processor construction and timer, the editor); every call
    is nevertheless safe from any thread, as the cache has a lock of its own. Never call it on
    the audio thread: it touches the file system. */
class GlobalSettings final
{
public:
    /** Keys and values as stored, ordered by the byte order of their UTF-8 text. */
    using Map = std::map<juce::String, juce::String>;

    /** What a set stores: integers and booleans as decimal integers, real numbers as the
        framework's text of a double, lists as one text. */
    using Value = std::variant<int, juce::int64, double, juce::String>;

    /** Keys with their values, written together. */
    using Entries = std::vector<std::pair<juce::String, Value>>;

    GlobalSettings() = delete;

    /** The options of the settings file: application "zarn", suffix "settings", folder "zarn". */
    static juce::PropertiesFile::Options options();

    /** The settings file: the folder "zarn" in the user's application-data folder (on Linux
        the framework's ~/.config), in it "zarn.settings". */
    static juce::File file();

    /** The lock between processes: "zarn.settings.lock" beside the settings file, in the
        user's own folder. */
    static juce::File lockFile();

    /** What a settings file may be: far more than the keys of this system ever need (a few
        dozen elements, a few kilobytes), far less than could keep the message thread busy. */
    static constexpr std::size_t maxFileBytes = std::size_t (1) << 20;
    static constexpr int maxDepth = 8; // the root, a key, and a value the framework stores as markup
    static constexpr std::size_t maxElements = 1024;
    static constexpr std::size_t maxAttributes = 4096; // a name and a text per key
    static constexpr std::size_t maxReferences = 4096; // escaped characters in the texts

    /** Every key and value of the file as it is on disk now. A missing or damaged file reads
        as empty; reading never creates the file. */
    static Map snapshot();

    /** Whether the file holds the key. Test this first: a key absent from the file must
        leave the running value unchanged. */
    static bool contains (const juce::String& key);

    /** The key's text, or the fallback when the file does not hold it. */
    static juce::String get (const juce::String& key, const juce::String& fallback = {});

    /** Writes one key to the file at once: setAll with that one entry. */
    static bool set (const juce::String& key, const Value& value);

    /** Writes every entry in one pass: takes the lock shared between processes once (waiting
        at most 50 ms for it), re-reads the file, sets the keys and saves once. Setting keys to
        the texts they already hold writes nothing.

        Returns true when every value is on disk, false when none is (the lock could not be had
        in time, or the save failed): the caller keeps the values and tries again later. */
    static bool setAll (const Entries& entries);
};
} // namespace zarn
