/*
 * Takes an exclusive lock between processes on a lock file, using LockFileEx on Windows and an
 * fcntl write lock elsewhere, and retries after short pauses until the deadline. held is set only
 * on success, and the destructor unlocks and closes the file, so the lock lasts as long as the
 * object does.
 */
#include "state/SettingsFileLock.h"

#include <chrono>
#include <thread>

#if JUCE_WINDOWS
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace
{
// Between two attempts: a writer holds the lock only for one small file's read and write, and a
// short pause keeps a waiting writer from being passed over again and again.
constexpr int retryPauseMicroseconds = 200;
} // namespace

SettingsFileLock::SettingsFileLock (const juce::File& lockFile, int timeoutMs)
{
    // Without the folder the lock file cannot be made, so the lock stays unheld.
    if (! lockFile.getParentDirectory().createDirectory())
        return;

    // The deadline is checked only after a failed try, so a timeout of 0 still allows one attempt.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

#if JUCE_WINDOWS
    handle = CreateFileW (lockFile.getFullPathName().toWideCharPointer(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
    {
        handle = nullptr;
        return;
    }

    for (;;)
    {
        OVERLAPPED whole {};
        // FAIL_IMMEDIATELY makes a busy lock return at once, so the loop can pause and retry.
        if (LockFileEx (handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole))
        {
            held = true;
            return;
        }
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            return;
        std::this_thread::sleep_for (std::chrono::microseconds (retryPauseMicroseconds));
    }
#else
    descriptor = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return;

    for (;;)
    {
        // With l_start and l_len left at zero, the lock runs from the file's start to its end,
        // covering the whole file.
        struct flock whole = {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (::fcntl (descriptor, F_SETLK, &whole) == 0)
        {
            held = true;
            return;
        }
        // Only contention or an interrupted call is retried; any other error gives up at once.
        if ((errno != EACCES && errno != EAGAIN && errno != EINTR) || juce::Time::getMillisecondCounterHiRes() >= deadline)
            return;
        std::this_thread::sleep_for (std::chrono::microseconds (retryPauseMicroseconds));
    }
#endif
}

SettingsFileLock::~SettingsFileLock()
{
#if JUCE_WINDOWS
    if (handle != nullptr)
    {
        if (held)
        {
            OVERLAPPED whole {};
            UnlockFileEx (handle, 0, 1, 0, &whole);
        }
        CloseHandle (handle);
    }
#else
    // Closing the descriptor releases the lock.
    if (descriptor >= 0)
        ::close (descriptor);
#endif
}
