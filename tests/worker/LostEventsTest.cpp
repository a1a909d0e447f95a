#include "clock/TransportState.h"
#include "engine/TapeRecorder.h"
#include "worker/WorkerRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace zarn
{
namespace
{
using testing::WorkerRig;

constexpr std::int64_t beat = 24000;
constexpr std::int64_t takeLength = beat / 4;
constexpr std::size_t ringCapacity = 16;
constexpr int takeStretches = 200; // the 60 s history holds this many, with silence between

/** The recorder posting onto the rig's tapes, as the audio thread does, and the worker's
    services taking its events. Take k is cut from its own stretch of the input history (k
    modulo takeStretches), which holds its own level, so a loop tells which take it came from. */
class LostEventsRig
{
public:
    LostEventsRig()
    {
        rig.seamSeconds.store (0.001f); // 48 samples: the loop's middle is the take itself
        for (int stretch = 0; stretch < takeStretches; ++stretch)
            rig.writeHistory (startOf (stretch), startOf (stretch) + takeLength, [stretch] (std::int64_t)
                              { return levelOf (stretch); });
    }

    static std::int64_t startOf (int take) { return (2 + 2 * static_cast<std::int64_t> (take % takeStretches)) * takeLength; }
    static float levelOf (int take) { return 0.01f * static_cast<float> (take % takeStretches + 1); }

    /** Completes take number `take` on the tape; returns its generation. */
    std::int32_t postTake (int tape, int take)
    {
        TapeRecorder::FinishedTake finished;
        finished.startSample = startOf (take);
        finished.endSample = finished.startSample + takeLength;
        finished.startBeat = static_cast<double> (finished.startSample) / beat;
        finished.lengthBeats = static_cast<double> (takeLength) / beat;
        recorder.completeTake (tape, finished, TapeRecorder::Reason::stop);
        return rig.store (tape).playback.newTake.generation;
    }

    void postClear (int tape)
    {
        recorder.clearTape (tape, { 0, 0.0, static_cast<double> (beat) }, TapeRecorder::ClearTiming::now);
    }

    /** The level of every sample in the middle of the tape's one layer; -1 when the samples
        disagree, 0 for a blank layer. */
    float loopLevel (int tape)
    {
        auto& store = rig.store (tape);
        if (store.layers.size() != 1)
            return -1.0f;
        const auto& layer = *store.layers.front();
        const auto first = layer.audio->left[(std::size_t) (layer.length / 4)];
        for (auto i = layer.length / 4; i < layer.length * 3 / 4; ++i)
            if (layer.audio->left[(std::size_t) i] != first)
                return -1.0f;
        if (layer.blank != 0 && first != 0.0f)
            return -1.0f;
        return first;
    }

    WorkerRig rig;
    TransportState transport;
    std::atomic<float> loopThreshold { 0.0f };
    std::atomic<float> phaseOffset { 0.5f };
    TapeRecorder recorder { *rig.tapes,
                            { &rig.store (0), &rig.store (1), &rig.store (2), &rig.store (3) },
                            rig.history,
                            rig.clock,
                            transport,
                            { loopThreshold, phaseOffset, rig.seamSeconds } };
};

//==============================================================================
enum class Post
{
    take,
    clear
};

struct OverflowCase
{
    const char* name;
    Post filler;            // what fills the ring's sixteen places
    std::vector<Post> lost; // posted while the ring is full
};

class LostEvents : public ::testing::TestWithParam<OverflowCase>
{
};

TEST_P (LostEvents, TheNewestClearOrTakeWinsAndTheLossIsCounted)
{
    const auto& c = GetParam();
    LostEventsRig r;
    const int tape = 1;
    int takes = 0;
    std::int32_t newestGeneration = 0;

    const auto post = [&] (Post what)
    {
        if (what == Post::take)
            newestGeneration = r.postTake (tape, takes++);
        else
            r.postClear (tape);
    };

    for (std::size_t i = 0; i < ringCapacity; ++i)
        post (c.filler);
    ASSERT_EQ (r.rig.tape (tape).events.overflowCount(), 0u);
    for (const auto what : c.lost)
        post (what);

    EXPECT_EQ (r.rig.tape (tape).events.overflowCount(), c.lost.size()) << "every event the full ring dropped is counted";
    ASSERT_TRUE (r.rig.store (tape).playback.eventsLost.isRaised());

    r.rig.services->syncTape (tape, -1);

    auto& store = r.rig.store (tape);
    EXPECT_FALSE (store.playback.eventsLost.isRaised()) << "taken by the sync";
    if (c.lost.back() == Post::clear)
    {
        EXPECT_EQ (r.loopLevel (tape), 0.0f) << "the lost clear, not the audio of the takes before it";
        ASSERT_EQ (store.layers.size(), 1u);
        EXPECT_EQ (store.layers.front()->blank, 1);
    }
    else
    {
        EXPECT_EQ (r.loopLevel (tape), LostEventsRig::levelOf (takes - 1)) << "the lost take's own audio";
        EXPECT_EQ (store.generation, newestGeneration) << "the generation the render waits for";
    }
    const auto* table = store.readPublishedTable();
    ASSERT_NE (table, nullptr);
    EXPECT_EQ (table->generation, store.generation);
    EXPECT_EQ (r.rig.tape (tape).takesGone.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, LostEvents,
    ::testing::Values (OverflowCase { "clearAfterSixteenTakes", Post::take, { Post::clear } },
                       OverflowCase { "takeAfterSixteenClears", Post::clear, { Post::take } },
                       OverflowCase { "takeAfterSixteenTakes", Post::take, { Post::take } },
                       OverflowCase { "takeThenClear", Post::take, { Post::take, Post::clear } },
                       OverflowCase { "clearThenTake", Post::clear, { Post::clear, Post::take } }),
    [] (const auto& testInfo)
    { return std::string (testInfo.param.name); });

TEST (LostEventsAfterward, TheRingIsTrustedAgainAndWhatTheNewestReplacedStaysReplaced)
{
    LostEventsRig r;
    const int tape = 0;
    for (std::size_t i = 0; i < ringCapacity; ++i)
        r.postClear (tape);
    r.postTake (tape, 0); // lost
    r.rig.services->syncTape (tape, -1);
    ASSERT_EQ (r.loopLevel (tape), LostEventsRig::levelOf (0));

    // A clear the message thread numbered before the take but queued only now.
    TapeEvent olderClear;
    olderClear.sequence = 3;
    ASSERT_TRUE (r.rig.tape (tape).controlEvents.tryPush (olderClear));
    r.rig.services->syncTape (tape, -1);
    EXPECT_EQ (r.loopLevel (tape), LostEventsRig::levelOf (0)) << "the take replaced it already";

    // Events the ring takes are applied as before, one after another.
    r.postClear (tape);
    r.postTake (tape, 1);
    r.rig.services->syncTape (tape, -1);
    EXPECT_EQ (r.loopLevel (tape), LostEventsRig::levelOf (1));
    r.postClear (tape);
    r.rig.services->syncTape (tape, -1);
    EXPECT_EQ (r.loopLevel (tape), 0.0f);
    EXPECT_EQ (r.rig.tape (tape).events.overflowCount(), 1u);
}

//==============================================================================
// Built with ThreadSanitizer too: the recorder posts (and the full ring drops) while the worker
// syncs, so the newest event crosses threads while it is being written.
TEST (LostEventsThreads, TheWorkerEndsOnTheNewestPostedEvent)
{
    constexpr int rounds = 40;
    constexpr int burst = 24; // more than the ring holds
    LostEventsRig r;
    const int tape = 2;

    std::atomic<bool> producerDone { false };
    Post last = Post::clear;
    int lastTake = 0;
    std::thread audio ([&]
                       {
                           int take = 0;
                           for (int round = 0; round < rounds; ++round)
                           {
                               for (int i = 0; i < burst; ++i)
                               {
                                   // The burst's pattern shifts every round, so it ends on either kind.
                                   if ((i + round) % 3 == 0)
                                   {
                                       r.postClear (tape);
                                       last = Post::clear;
                                   }
                                   else
                                   {
                                       (void) r.postTake (tape, take);
                                       last = Post::take;
                                       lastTake = take++;
                                   }
                               }
                               std::this_thread::sleep_for (std::chrono::microseconds (200));
                           }
                           producerDone.store (true); });

    while (! producerDone.load())
        r.rig.services->syncTape (tape, -1);
    audio.join();
    r.rig.services->syncTape (tape, -1);

    EXPECT_GT (r.rig.tape (tape).events.overflowCount(), 0u) << "the bursts overran the ring";
    EXPECT_FALSE (r.rig.store (tape).playback.eventsLost.isRaised());
    EXPECT_TRUE (r.rig.tape (tape).events.isEmpty());
    if (last == Post::clear)
        EXPECT_EQ (r.loopLevel (tape), 0.0f);
    else
        EXPECT_EQ (r.loopLevel (tape), LostEventsRig::levelOf (lastTake));
}
} // namespace
} // namespace zarn
