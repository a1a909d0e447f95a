#include "state/GlobalSettings.h"

#include "platform/Platform.h"
#include "state/SettingsFileLock.h"

#include <cstdint>
#include <mutex>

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

std::unique_ptr<juce::PropertiesFile> openSettingsFile (const juce::File& settingsFile)
{
    return std::make_unique<juce::PropertiesFile> (settingsFile, GlobalSettings::options());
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

    const auto properties = openSettingsFile (settingsFile);
    const auto& all = properties->getAllProperties();

    cache.map.clear();
    for (int i = 0; i < all.size(); ++i)
        cache.map[all.getAllKeys()[i]] = all.getAllValues()[i];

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

std::unique_ptr<juce::PropertiesFile> GlobalSettings::open()
{
    return openSettingsFile (file());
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
        auto properties = openSettingsFile (settingsFile);
        for (const auto& [key, value] : entries)
            properties->setValue (key, toVar (value));
        written = properties->saveIfNeeded();

        // A failed save is reported to the caller, who tries again later; the file object
        // must not try once more, unlocked, when it is deleted.
        properties->setNeedsToBeSaved (false);
    }

    // Whatever happened, the next read looks at the file again.
    cache.loaded = false;
    return written;
}
} // namespace zarn
