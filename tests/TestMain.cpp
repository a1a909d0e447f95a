#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

int main (int argc, char** argv)
{
    // ctest runs every test in a process of its own, several at once: give each process a
    // home of its own, so no two of them share a settings file.
    const char* home = std::getenv ("HOME");
    const std::string privateHome = std::string (home != nullptr ? home : "/tmp") + "/run-" + std::to_string (getpid());
    setenv ("HOME", privateHome.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (privateHome + "/.config").c_str(), 1);

    int result = 0;
    {
        // The message manager must exist for the whole run: processors start timers and
        // post messages, and windows need it.
        juce::ScopedJuceInitialiser_GUI juce;
        testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
        juce::File (privateHome).deleteRecursively();
    }
    return result;
}
