#pragma once

// Real X input for the window tests that move the display's one pointer (xdotool).

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace uitest
{
/** Holds the display's pointer and keyboard for one test: ctest runs test processes side by side
    on one virtual display, and two tests moving its one pointer would click each other's windows.
    A lock file per display, held with flock, so a test that crashes lets go of it. */
class RealInputLock
{
public:
    RealInputLock()
    {
        const juce::String display = std::getenv ("DISPLAY") != nullptr ? std::getenv ("DISPLAY") : "";
        const auto path = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getChildFile ("zarn-real-input-" + display.retainCharacters ("0123456789") + ".lock");
        descriptor = ::open (path.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (descriptor >= 0)
            ::flock (descriptor, LOCK_EX);
    }

    ~RealInputLock()
    {
        if (descriptor >= 0)
            ::close (descriptor); // releases the lock
    }

    RealInputLock (const RealInputLock&) = delete;
    RealInputLock& operator= (const RealInputLock&) = delete;

private:
    int descriptor = -1;
};

/** Runs xdotool with the arguments (several commands may be chained); false when it failed. */
inline bool xdotool (const juce::String& arguments)
{
    juce::ChildProcess process;
    juce::StringArray command { "xdotool" };
    command.addTokens (arguments, " ", "");
    command.removeEmptyStrings();
    if (! process.start (command))
        return false;
    // The display keeps receiving events while xdotool runs; the loop reads them afterwards in order.
    return process.waitForProcessToFinish (10000) && process.getExitCode() == 0;
}
} // namespace uitest
