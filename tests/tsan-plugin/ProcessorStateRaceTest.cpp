// The processor as a host drives it, under ThreadSanitizer: a host thread saves and restores the
// state while another thread plays audio through a recorded loop and the message thread runs the
// timer and the restores posted to it. The sanitizer fails the program on any data race; the test
// checks that the restores, whatever they met, leave the last project in place.

#include "params/KorvalParameters.h"
#include "plugin/KorvalAudioProcessor.h"
#include "support/HostPlayHead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <thread>

// This program leaves the window out (see CMakeLists.txt here); no test asks for an editor.
juce::AudioProcessorEditor* KorvalAudioProcessor::createEditor()
{
    return nullptr;
}

namespace juce::detail
{
// The framework's own step of its message loop (what runDispatchLoop runs), which the tests use
// to run the processor's real timer without modal loops.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace
{
/** What tells two projects apart: the tapes in use, a tape's name, a group, a tape's bus and a
    project parameter. */
struct SetUp
{
    std::uint32_t presentTapes = 0;
    juce::String tapeZeroName;
    juce::String groupName;
    std::uint32_t groupTapes = 0;
    int tapeThreeBus = 0;
    int crossfadeThousandths = 0; // the seam crossfade parameter's normalised value × 1000

    bool operator== (const SetUp& other) const
    {
        return presentTapes == other.presentTapes && tapeZeroName == other.tapeZeroName && groupName == other.groupName
               && groupTapes == other.groupTapes && tapeThreeBus == other.tapeThreeBus
               && crossfadeThousandths == other.crossfadeThousandths;
    }

    bool operator!= (const SetUp& other) const { return ! (*this == other); }
};

void PrintTo (const SetUp& s, std::ostream* out)
{
    *out << "{ tapes " << s.presentTapes << ", tape 0 \"" << s.tapeZeroName << "\", group \"" << s.groupName << "\" of "
         << s.groupTapes << ", tape 3 on bus " << s.tapeThreeBus << ", crossfade " << s.crossfadeThousandths << " }";
}

const SetUp drumsProject { 0b0011, "Drums", "Rhythm", 0b0011, 3, 250 };
const SetUp keysProject { 0b0111, "Keys", "Pads", 0b0110, 5, 800 };

juce::RangedAudioParameter& crossfadeParameter (KorvalAudioProcessor& processor)
{
    return *processor.getParameterState().getParameter (KorvalParameters::globalParameterId ("seamCrossfadeMs"));
}

/** Message thread. */
void makeSetUp (KorvalAudioProcessor& processor, const SetUp& setUp)
{
    auto& model = processor.getModel();
    model.presentMask.store (setUp.presentTapes);
    model.userTapeNames[0] = setUp.tapeZeroName;
    model.tapeSettings[3].bus = setUp.tapeThreeBus;
    model.groups.groups.clear();
    const auto group = model.groups.add();
    ASSERT_TRUE (group.has_value());
    ASSERT_TRUE (model.groups.rename (*group, setUp.groupName));
    model.groups.setTapes (*group, setUp.groupTapes);
    crossfadeParameter (processor).setValueNotifyingHost ((float) setUp.crossfadeThousandths / 1000.0f);
}

/** Message thread. */
SetUp readSetUp (KorvalAudioProcessor& processor)
{
    auto& model = processor.getModel();
    SetUp setUp;
    setUp.presentTapes = model.presentMask.load();
    setUp.tapeZeroName = model.userTapeNames[0];
    if (model.groups.groups.size() == 1)
    {
        setUp.groupName = model.groups.groups.front().name;
        setUp.groupTapes = model.groups.groups.front().tapes;
    }
    setUp.tapeThreeBus = model.tapeSettings[3].bus;
    setUp.crossfadeThousandths = juce::roundToInt (crossfadeParameter (processor).getValue() * 1000.0f);
    return setUp;
}

juce::MemoryBlock chunkOf (KorvalAudioProcessor& processor)
{
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);
    return chunk;
}

void hostPulse (KorvalAudioProcessor& processor, int tape, const char* action)
{
    auto* parameter = processor.getParameterState().getParameter (KorvalParameters::tapeParameterId (tape, action));
    parameter->setValueNotifyingHost (1.0f);
    parameter->setValueNotifyingHost (0.0f);
}

/** Audio blocks on a thread of their own, called as JUCE's plug-in wrappers call them: under the
    processor's callback lock, and silence instead while the processor is suspended (a restore
    suspends it while it resets the engine). */
class AudioThread
{
public:
    static constexpr int blockSize = 480;

    AudioThread (KorvalAudioProcessor& processorToPlay, HostPlayHead& hostToAdvance)
        : processor (processorToPlay), host (hostToAdvance)
    {
        thread = std::thread ([this]
                              { play(); });
    }

    ~AudioThread()
    {
        running.store (false);
        thread.join();
    }

private:
    void play()
    {
        juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), blockSize);
        juce::MidiBuffer midi;
        while (running.load())
        {
            // A steady signal on the input, so an armed tape records something.
            for (int channel = 0; channel < 2; ++channel)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), 0.25f, blockSize);
            {
                const juce::ScopedLock lock (processor.getCallbackLock());
                if (processor.isSuspended())
                    buffer.clear();
                else
                    processor.processBlock (buffer, midi);
            }
            host.timeInSamples += blockSize;
            // Ten times faster than real time is still a steady host.
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    KorvalAudioProcessor& processor;
    HostPlayHead& host;
    std::atomic<bool> running { true };
    std::thread thread;
};

/** One pass of the message loop: whatever is due (the real 33 ms timer, posted restores), then a
    breath. */
void runMessages()
{
    juce::detail::dispatchNextMessageOnSystemQueue (true);
    std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

/** Runs the message loop until the condition holds; false if it never did within a bound far
    beyond what it needs (this measures nothing: it only keeps a broken build from hanging). */
bool runMessagesUntil (const std::function<bool()>& condition)
{
    constexpr int largestPasses = 20000;
    for (int pass = 0; pass < largestPasses && ! condition(); ++pass)
        runMessages();
    return condition();
}

TEST (ProcessorStateRace, HostSavesAndRestoresWhileAudioPlaysAndTheTimerRuns)
{
    // The host restores the two projects in turn this many times.
    constexpr int restores = 6;
    // After a restore it asks for the state, a breath apart, at least this many times and on
    // until the project is in place, as a host restores one project at a time. The largest
    // count only keeps a broken build from hanging; it is far beyond what a restore needs.
    constexpr int fewestSavesPerRestore = 10;
    constexpr int largestSavesPerRestore = 10000;
    // Host presses of arm and stop on tape 0 come every this many message-loop passes.
    constexpr int passesPerPress = 40;

    HostPlayHead host;
    KorvalAudioProcessor processor;

    // Both projects' chunks come from the processor itself; each project is what the processor
    // reads back once it is made (the parameter keeps to its steps).
    makeSetUp (processor, drumsProject);
    const auto drums = readSetUp (processor);
    const auto drumsChunk = chunkOf (processor);
    makeSetUp (processor, keysProject);
    const auto keys = readSetUp (processor);
    const auto keysChunk = chunkOf (processor);
    ASSERT_NE (drums, keys);
    ASSERT_GT (drumsChunk.getSize(), 0u);
    ASSERT_GT (keysChunk.getSize(), 0u);

    processor.setPlayHead (&host);
    processor.prepareToPlay (host.sampleRate, AudioThread::blockSize);
    {
        AudioThread audio (processor, host);

        // A loop plays before the host starts restoring.
        const auto tapeZeroState = [&processor]
        { return processor.getTapes()[0].audio.state.load(); };
        hostPulse (processor, 0, "arm");
        ASSERT_TRUE (runMessagesUntil ([&]
                                       { return tapeZeroState() == TapeState::recording; }));
        hostPulse (processor, 0, "stop");
        ASSERT_TRUE (runMessagesUntil ([&]
                                       { return tapeZeroState() == TapeState::loop; }));

        std::atomic<int> projectsLoaded { 0 }; // message thread counts, host thread waits on it
        std::atomic<int> emptyChunks { 0 };
        std::atomic<bool> hostDone { false };
        std::thread hostThread ([&]
                                {
                                    for (int restore = 0; restore < restores; ++restore)
                                    {
                                        const auto& chunk = restore % 2 == 0 ? drumsChunk : keysChunk;
                                        processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
                                        for (int save = 0; save < largestSavesPerRestore
                                                           && (save < fewestSavesPerRestore || projectsLoaded.load() <= restore);
                                             ++save)
                                        {
                                            juce::MemoryBlock saved;
                                            processor.getStateInformation (saved);
                                            if (saved.isEmpty())
                                                emptyChunks.fetch_add (1);
                                            std::this_thread::sleep_for (std::chrono::milliseconds (2));
                                        }
                                    }
                                    hostDone.store (true); });

        // The message thread: the real timer, the restores the host thread posts, and more
        // timer ticks and host presses of its own so that they meet the host's calls often. The
        // two projects name tape 0 differently, so each load shows as a change of its name.
        auto nameInPlace = processor.getModel().userTapeNames[0];
        for (int pass = 0; ! hostDone.load(); ++pass)
        {
            runMessages();
            processor.timerTick();
            if (const auto name = processor.getModel().userTapeNames[0]; name != nameInPlace)
            {
                nameInPlace = name;
                projectsLoaded.fetch_add (1);
            }
            if (pass % passesPerPress == 0)
                hostPulse (processor, 0, (pass / passesPerPress) % 2 == 0 ? "arm" : "stop");
        }
        hostThread.join();

        // Whatever the last load posted in turn runs now.
        while (juce::detail::dispatchNextMessageOnSystemQueue (true))
        {
        }

        EXPECT_EQ (projectsLoaded.load(), restores) << "every restore loaded its project";
        EXPECT_EQ (emptyChunks.load(), 0) << "a save handed the host no state";
    }
    processor.releaseResources();

    constexpr bool lastRestoreWasDrums = (restores - 1) % 2 == 0;
    EXPECT_EQ (readSetUp (processor), lastRestoreWasDrums ? drums : keys)
        << "the last project restored is the one in place, whole";
}
} // namespace
