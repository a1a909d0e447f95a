#pragma once

#include <juce_core/juce_core.h>

/** A lock between processes over one file, kept beside the file it guards in the user's own
    folder: two instances in different processes never write the settings file at once.

    Within one process the lock does not exclude anything (the caller serialises its own
    threads); between processes it does. It is released when the object goes, and also by the
    system when the process ends, so a crashed writer never leaves it held.

    Message thread (any thread that is not the audio thread): it touches the file system. */
class SettingsFileLock final
{
public:
    /** Tries to take the lock on lockFile, creating the file and its folder when missing, for
        at most timeoutMs. Check isHeld(): a lock another process holds for longer is not had,
        and neither is one whose file cannot be made. */
    SettingsFileLock (const juce::File& lockFile, int timeoutMs);
    ~SettingsFileLock();

    [[nodiscard]] bool isHeld() const noexcept { return held; }

private:
    bool held = false;
#if JUCE_WINDOWS
    void* handle = nullptr;
#else
    int descriptor = -1;
#endif

    JUCE_DECLARE_NON_COPYABLE (SettingsFileLock)
};
