#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

int main (int argc, char** argv)
{
    // ctest runs every test in a process of its own, several at once: give each process a
    // home of its own, so no two of them share a settings file. Child processes that a test
    // starts keep their parent's.
    const char* home = std::getenv ("HOME");
    std::string privateHome;
    if (std::getenv ("ZARN_TEST_PRIVATE_HOME") == nullptr)
    {
        privateHome = std::string (home != nullptr ? home : "/tmp") + "/run-" + std::to_string (getpid());
        setenv ("HOME", privateHome.c_str(), 1);
        setenv ("ZARN_TEST_PRIVATE_HOME", "1", 1);
    }

    int result = 0;
    {
        // The message manager must exist for the whole run: processors start timers and
        // post messages, and windows need it.
        juce::ScopedJuceInitialiser_GUI juce;
        testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
        if (! privateHome.empty())
            juce::File (privateHome).deleteRecursively();
    }
    return result;
}
