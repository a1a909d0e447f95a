#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <map>
#include <memory>
#include <variant>

namespace zarn
{
/** The per-user settings that every plug-in instance shares: texts by key in one XML
    properties file, "zarn/zarn.settings" in the user's application-data folder.

    Reads go through one process-wide snapshot of the file that is parsed again only when the
    file's path or last-write time changed, or after a set. Every set re-reads the file and
    writes it back under a lock shared between processes, so keys written meanwhile by another
    instance or another process survive.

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
    using Value = std::variant<int, double, juce::String>;

    GlobalSettings() = delete;

    /** The options of the settings file: application "zarn", suffix "settings", folder "zarn". */
    static juce::PropertiesFile::Options options();

    /** The settings file: the folder "zarn" in the user's application-data folder (on Linux
        the framework's ~/.config), in it "zarn.settings". */
    static juce::File file();

    /** A new properties file over file() with options(), owned by the caller; constructing
        it reads the file. Takes no lock: use set() to write. */
    static std::unique_ptr<juce::PropertiesFile> open();

    /** Every key and value of the file as it is on disk now. A missing or damaged file reads
        as empty; reading never creates the file. */
    static Map snapshot();

    /** Whether the file holds the key. Test this first: a key absent from the file must
        leave the running value unchanged. */
    static bool contains (const juce::String& key);

    /** The key's text, or the fallback when the file does not hold it. */
    static juce::String get (const juce::String& key, const juce::String& fallback = {});

    /** Writes one key to the file at once: re-reads the file, sets the key and saves, all
        under the lock shared between processes. Setting a key to the text it already holds
        writes nothing.

        Returns true when the value is on disk, false when it is not (the save failed or the
        lock between processes could not be had within 2 s): the caller keeps the value and
        tries again later. */
    static bool set (const juce::String& key, const Value& value);
};
} // namespace zarn
