#include "state/GlobalSettings.h"

#include "platform/Platform.h"
#include "state/ScreenedXml.h"
#include "state/SettingsFileLock.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace zarn
{
namespace
{
// A writer holds the lock between processes only for one read-modify-write of a small file; the
// message thread waits no longer than this for it and tries again on a later pass.
constexpr int processLockTimeoutMs = 50;

/** The process-wide snapshot of the settings file, and the lock that serialises writes. */
struct SettingsCache
{
    std::mutex mutex; // guards everything below

    juce::String path;         // full path of the file at the last load; empty before it
    std::int64_t fileTime = 0; // its last-write time then, ms since 1970; 0 when it was missing
    bool loaded = false;       // false at creation and after every set
    GlobalSettings::Map map;
};

SettingsCache& settingsCache()
{
    static SettingsCache cache;
    return cache;
}

constexpr OutsideXml::Limits settingsFileLimits { GlobalSettings::maxFileBytes, GlobalSettings::maxDepth,
                                                  GlobalSettings::maxElements, GlobalSettings::maxAttributes,
                                                  GlobalSettings::maxReferences };

// The framework's XML form of a properties file.
const juce::String rootTag { "PROPERTIES" };
const juce::String keyTag { "VALUE" };
const juce::String nameAttribute { "name" };
const juce::String valueAttribute { "val" };

/** The keys and texts of the settings file, in the order the file holds them. */
using KeyList = std::vector<std::pair<juce::String, juce::String>>;

/** The settings file's keys; empty when the file is missing, unreadable or refused by the
    screen. The bytes are read once, and what the screen passed is what is parsed: nothing can
    change the file between the two. A key held twice keeps its first place and its last text,
    as the framework's properties do. */
KeyList readKeys (const juce::File& settingsFile)
{
    juce::FileInputStream in (settingsFile);
    if (! in.openedOk() || in.getTotalLength() > (juce::int64) GlobalSettings::maxFileBytes)
        return {};

    // One byte past the limit at most, so a file that grows meanwhile is still refused whole.
    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock (bytes, (juce::pointer_sized_int) GlobalSettings::maxFileBytes + 1);
    const auto* text = static_cast<const char*> (bytes.getData());
    auto size = bytes.getSize();

    // A byte order mark is no part of the text; the framework's file reading drops it too.
    constexpr char byteOrderMark[] = "\xef\xbb\xbf";
    if (size >= 3 && std::memcmp (text, byteOrderMark, 3) == 0)
    {
        text += 3;
        size -= 3;
    }

    const auto xml = ScreenedXml::parse (text, size, settingsFileLimits);
    if (xml == nullptr || ! xml->hasTagName (rootTag))
        return {};

    KeyList keys;
    std::map<juce::String, std::size_t> places;
    for (const auto* element : xml->getChildWithTagNameIterator (keyTag))
    {
        const auto name = element->getStringAttribute (nameAttribute);
        if (name.isEmpty())
            continue;

        // The framework keeps a value that is itself markup as a child element.
        const auto* markup = element->getFirstChildElement();
        auto value = markup != nullptr ? markup->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                       : element->getStringAttribute (valueAttribute);

        const auto [place, isNew] = places.emplace (name, keys.size());
        if (isNew)
            keys.emplace_back (name, std::move (value));
        else
            keys[place->second].second = std::move (value);
    }
    return keys;
}

/** Writes the keys in the framework's XML form, through a temporary file that replaces the old
    one whole. Every text is written as an attribute: a value is never parsed as markup. */
bool writeKeys (const juce::File& settingsFile, const KeyList& keys)
{
    if (settingsFile.isDirectory() || ! settingsFile.getParentDirectory().createDirectory())
        return false;

    juce::XmlElement document (rootTag);
    for (const auto& [name, value] : keys)
    {
        auto* element = document.createNewChildElement (keyTag);
        element->setAttribute (nameAttribute, name);
        element->setAttribute (valueAttribute, value);
    }
    return document.writeTo (settingsFile, {});
}

/** Reloads the cache when the file's path or last-write time changed. Caller holds the mutex. */
void refresh (SettingsCache& cache)
{
    const auto settingsFile = GlobalSettings::file();
    const auto path = settingsFile.getFullPathName();
    // The time is taken before the content: a write landing in between is seen at the next
    // refresh, since its time differs from the one stored here.
    const auto fileTime = platform::fileModificationTimeMs (path.toRawUTF8());

    if (cache.loaded && path == cache.path && fileTime == cache.fileTime)
        return;

    cache.map.clear();
    for (auto& [key, value] : readKeys (settingsFile))
        cache.map[key] = std::move (value);

    cache.path = path;
    cache.fileTime = fileTime;
    cache.loaded = true;
}

juce::var toVar (const GlobalSettings::Value& value)
{
    return std::visit ([] (const auto& v)
                       { return juce::var (v); },
                       value);
}
} // namespace

juce::PropertiesFile::Options GlobalSettings::options()
{
    juce::PropertiesFile::Options o;
    o.applicationName = "zarn";
    o.filenameSuffix = "settings";
    o.folderName = "zarn";
    o.osxLibrarySubFolder = "Application Support";
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.doNotSave = false;
    o.millisecondsBeforeSaving = 3000; // never takes effect: set saves before it returns
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.processLock = nullptr; // set takes the lock itself, around the whole read-modify-write
    return o;
}

juce::File GlobalSettings::file()
{
    const auto o = options();

#if JUCE_LINUX || JUCE_BSD
    // The framework's default on Linux is a folder in the home folder itself; per-user
    // application data belongs in the configuration folder.
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile (o.folderName)
        .getChildFile (o.applicationName + "." + o.filenameSuffix);
#else
    return o.getDefaultFile();
#endif
}

juce::File GlobalSettings::lockFile()
{
    const auto settingsFile = file();
    return settingsFile.getSiblingFile (settingsFile.getFileName() + ".lock");
}

GlobalSettings::Map GlobalSettings::snapshot()
{
    auto& cache = settingsCache();
    const std::lock_guard<std::mutex> guard (cache.mutex);
    refresh (cache);
    return cache.map;
}

bool GlobalSettings::contains (const juce::String& key)
{
    auto& cache = settingsCache();
    const std::lock_guard<std::mutex> guard (cache.mutex);
    refresh (cache);
    return cache.map.count (key) > 0;
}

juce::String GlobalSettings::get (const juce::String& key, const juce::String& fallback)
{
    auto& cache = settingsCache();
    const std::lock_guard<std::mutex> guard (cache.mutex);
    refresh (cache);
    const auto found = cache.map.find (key);
    return found != cache.map.end() ? found->second : fallback;
}

bool GlobalSettings::set (const juce::String& key, const Value& value)
{
    return setAll ({ { key, value } });
}

bool GlobalSettings::setAll (const Entries& entries)
{
    if (entries.empty())
        return true;

    auto& cache = settingsCache();
    const std::lock_guard<std::mutex> guard (cache.mutex);

    const auto settingsFile = file();
    bool written = false;

    if (const SettingsFileLock processLock (lockFile(), processLockTimeoutMs); processLock.isHeld())
    {
        // Read the file as it is now, under the lock, so that keys another process wrote
        // since our last read are kept.
        auto keys = readKeys (settingsFile);
        bool changed = false;
        for (const auto& [key, value] : entries)
        {
            if (key.isEmpty())
                continue;
            const auto text = toVar (value).toString();
            const auto held = std::find_if (keys.begin(), keys.end(), [&key = key] (const auto& k)
                                            { return k.first == key; });
            if (held == keys.end())
                keys.emplace_back (key, text);
            else if (held->second != text)
                held->second = text;
            else
                continue;
            changed = true;
        }

        // Keys set to the texts they already hold leave the file as it is.
        written = ! changed || writeKeys (settingsFile, keys);
    }

    // Whatever happened, the next read looks at the file again.
    cache.loaded = false;
    return written;
}
} // namespace zarn
