#include "platform/Platform.h"
#include "plugin/KorvalAudioProcessor.h"
#include "support/CaseNames.h"
#include "support/HostPlayHead.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <thread>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr double sineHz = 440.0;
constexpr double recordedTempo = 120.0;
constexpr double newTempo = 100.0;
constexpr float clickLevel = 0.32f;       // above the sine's 0.3: a click, however the stretch smeared it (0.336 seen)
constexpr double serviceWaitMs = 10000.0; // a worker that has not served the tape by then has stalled

/** The processor playing a recorded loop from a host whose tempo the test changes: the input is
    a 440 Hz sine with a click on every half beat at 120 BPM, so the pitch and the beat grid of
    what comes back can both be measured. Every output sample of the main bus is kept. */
class StretchRig
{
public:
    /** paced: after each block the test waits for the worker to serve the tape and fill the
        stream as a realtime host's clock would let it; offline: the host renders non-realtime. */
    StretchRig (int mode, bool paced) : stretchMode (mode), pacing (paced)
    {
        host.sampleRate = rate;
        host.bpm = recordedTempo;
        processor.setPlayHead (&host);
        processor.setNonRealtime (! paced);
        processor.prepareToPlay (rate, blockSize);
        processor.getWorker().stretchMode.store (mode);
        buffer.setSize (processor.getTotalNumOutputChannels(), blockSize);
    }

    ~StretchRig() { processor.releaseResources(); }

    [[nodiscard]] static float inputAt (std::int64_t sample)
    {
        const auto click = sample % 12000 == 0 ? 0.5f : 0.0f; // every half beat at 120 BPM
        return click + (float) (0.3 * std::sin (2.0 * pi * sineHz * (double) sample / rate));
    }

    [[nodiscard]] std::int64_t sampleOfBeat (double beat) const
    {
        return std::llround (beat * 60.0 / recordedTempo * rate);
    }

    void runBlock()
    {
        buffer.clear();
        for (int i = 0; i < blockSize; ++i)
            for (int channel = 0; channel < 2; ++channel)
                buffer.setSample (channel, i, inputAt (host.timeInSamples + i));
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        for (int i = 0; i < blockSize; ++i)
            output.push_back (buffer.getSample (0, i));
        host.timeInSamples += blockSize;
        if (pacing)
            waitForWorker();
    }

    void runToSample (std::int64_t sample)
    {
        while (host.timeInSamples < sample)
            runBlock();
    }

    void pulse (const char* action)
    {
        auto* parameter = processor.getParameterState().getParameter (KorvalParameters::tapeParameterId (0, action));
        parameter->setValueNotifyingHost (1.0f);
        parameter->setValueNotifyingHost (0.0f);
        processor.timerTick();
    }

    /** Records tape 1 from beat 4 to beat 8 at 120 BPM. */
    void recordFourBeats()
    {
        runToSample (sampleOfBeat (3.9));
        pulse ("arm");
        runToSample (sampleOfBeat (7.9));
        pulse ("stop");
        runToSample (sampleOfBeat (8.0) + blockSize);
        processor.timerTick();
    }

    /** The stream of the strategy of this mode, or nullptr in varispeed. */
    [[nodiscard]] zarn::TimeStretchStrategy* strategy()
    {
        auto& worker = processor.getWorker();
        if (stretchMode == 0)
            return &worker.cachedStrategy;
        if (stretchMode == 2)
            return &worker.timeStretchStrategy;
        return nullptr;
    }

    /** Where the output should show the click of that host beat, after the tempo change. */
    [[nodiscard]] double sampleOfBeatAfterChange (double beat) const
    {
        return (double) changedAt + (beat - changedAtBeat) * 60.0 / newTempo * rate;
    }

    void changeTempo()
    {
        host.changeTempo (newTempo);
        changedAt = host.timeInSamples;
        changedAtBeat = host.beatAt (changedAt);
    }

    HostPlayHead host;
    KorvalAudioProcessor processor;
    juce::AudioBuffer<float> buffer;
    std::vector<float> output;
    std::int64_t changedAt = 0;
    double changedAtBeat = 0.0;
    int stretchMode;

private:
    /** One whole service of tape 1 after the block, and a stream that holds more than the next
        block and the fade that play keeps in reserve. */
    void waitForWorker()
    {
        auto& store = processor.getWorker().getStore (0);
        const auto deadline = zarn::platform::nowMs() + serviceWaitMs;
        const auto servedBefore = store.servicesFinished.load();
        auto* s = strategy();
        while (zarn::platform::nowMs() < deadline)
        {
            const bool served = store.servicesFinished.load() >= servedBefore + 2;
            const bool streamFilled = s == nullptr || ! s->stream (0).isActive() || s->tapeState (0).jobCount.load() == 0
                                      || s->stream (0).queued() > blockSize + s->stream (0).fadeLength() + 1;
            if (served && streamFilled)
                return;
            processor.getWorker().wake();
            std::this_thread::yield();
        }
    }

    bool pacing;
};

/** Mean frequency over [from, to) from the first and last rising zero crossings. */
double frequencyBetween (const std::vector<float>& x, std::int64_t from, std::int64_t to)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (auto s = from; s + 1 < to; ++s)
    {
        const auto a = x[(std::size_t) s], b = x[(std::size_t) s + 1];
        if (a < 0.0f && b >= 0.0f)
        {
            const auto at = (double) s + (double) a / (double) (a - b);
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings < 2 ? 0.0 : (crossings - 1) * rate / (last - first);
}

double cents (double frequency, double reference)
{
    return 1200.0 * std::log2 (frequency / reference);
}

struct StretchCase
{
    int mode;
    bool keepsPitch;
};

std::ostream& operator<< (std::ostream& os, const StretchCase& c)
{
    return os << "stretchMode " << c.mode;
}

class ProcessorTempoStretch : public testing::TestWithParam<StretchCase>
{
};
} // namespace

TEST_P (ProcessorTempoStretch, AHostTempoChangeKeepsTheLoopOnTheBeatAtItsPitchOrAtVarispeed)
{
    StretchRig rig (GetParam().mode, true);
    rig.recordFourBeats();
    rig.runToSample (rig.sampleOfBeat (9.0));
    rig.changeTempo();

    // The stream takes over within half a second.
    rig.runToSample (rig.changedAt + 24000);
    if (auto* strategy = rig.strategy())
    {
        EXPECT_TRUE (strategy->stream (0).isSwitched()) << "switched in within 0.5 s";
    }

    const auto measureFrom = rig.changedAt + 48000;
    const auto measureTo = measureFrom + 4 * 115200;
    rig.runToSample (measureTo + 14400);

    // Pitch: between the clicks (every half beat, 14,400 samples at 100 BPM), away from them.
    const double expectedHz = GetParam().keepsPitch ? sineHz : sineHz * newTempo / recordedTempo;
    const auto firstBeat = std::ceil ((rig.changedAtBeat + (double) (measureFrom - rig.changedAt) / 28800.0) * 2.0) / 2.0;
    double worstCents = 0.0;
    int segments = 0;
    for (auto beat = firstBeat; rig.sampleOfBeatAfterChange (beat + 0.5) < (double) measureTo; beat += 0.5, ++segments)
    {
        const auto click = (std::int64_t) std::llround (rig.sampleOfBeatAfterChange (beat));
        const auto hz = frequencyBetween (rig.output, click + 3000, click + 11400);
        worstCents = std::max (worstCents, std::abs (cents (hz, expectedHz)));
    }
    ASSERT_GT (segments, 10);
    if (GetParam().keepsPitch)
        EXPECT_LT (worstCents, 1.0) << "the sine keeps 440 Hz within a cent";
    else
        EXPECT_LT (worstCents, 10.0) << "the pitch follows the speed: about 366.7 Hz";

    // The clicks stay on the new beat grid within 1 ms: a loop lasts 4 x 0.6 s.
    for (auto beat = firstBeat; rig.sampleOfBeatAfterChange (beat) < (double) measureTo; beat += 0.5)
    {
        const auto expected = rig.sampleOfBeatAfterChange (beat);
        std::int64_t peakAt = 0;
        float peak = 0.0f;
        for (auto s = (std::int64_t) expected - 1200; s < (std::int64_t) expected + 1200; ++s)
            if (std::abs (rig.output[(std::size_t) s]) > peak)
            {
                peak = std::abs (rig.output[(std::size_t) s]);
                peakAt = s;
            }
        EXPECT_GT (peak, clickLevel) << "a click at beat " << beat;
        EXPECT_LE (std::abs ((double) peakAt - expected), 48.0) << "beat " << beat;
    }
}

INSTANTIATE_TEST_SUITE_P (Modes, ProcessorTempoStretch,
                          testing::Values (StretchCase { 0, true }, StretchCase { 2, true }, StretchCase { 1, false }), [] (const auto& testCase)
                          { return "mode" + std::to_string (testCase.param.mode); });

TEST (ProcessorTempoStretchCache, ASteadyNewTempoEndsWithTheCapturedLoopPlayingPlainlyEveryPeriod)
{
    StretchRig rig (0, true);
    rig.recordFourBeats();
    rig.runToSample (rig.sampleOfBeat (9.0));
    rig.changeTempo();

    // Half a second of steady tempo, a loop and its pre-roll captured: then the store publishes
    // the combined layer at the new tempo and the strategy renders nothing.
    auto& store = rig.processor.getWorker().getStore (0);
    const auto newSpb = rate * 60.0 / newTempo;
    while (std::abs (store.publishedSamplesPerBeat.load() - newSpb) > 1.0e-6 * newSpb && rig.host.timeInSamples < rig.changedAt + 10 * 48000)
        rig.runBlock();
    ASSERT_NEAR (store.publishedSamplesPerBeat.load(), newSpb, 1.0e-6 * newSpb);

    rig.runToSample (rig.host.timeInSamples + 48000);
    EXPECT_EQ (rig.processor.getWorker().cachedStrategy.tapeState (0).jobCount.load(), 0);

    const auto from = rig.host.timeInSamples;
    rig.runToSample (from + 2 * 115200);
    float worst = 0.0f, peak = 0.0f;
    for (auto s = from; s < from + 115200; ++s)
    {
        worst = std::max (worst, std::abs (rig.output[(std::size_t) (s + 115200)] - rig.output[(std::size_t) s]));
        peak = std::max (peak, std::abs (rig.output[(std::size_t) s]));
    }
    EXPECT_GT (peak, clickLevel) << "the captured loop sounds, clicks and all";
    EXPECT_LT (worst, 1.0e-4f) << "the captured loop repeats every 115,200 samples";
}

TEST (ProcessorTempoStretchOffline, AnOfflineRenderAfterATempoChangeHoldsTheStretchedLoopInEveryBlock)
{
    StretchRig rig (0, false);
    rig.recordFourBeats();
    rig.runToSample (rig.sampleOfBeat (9.0));
    rig.changeTempo();

    const auto blocksBefore = rig.output.size();
    const auto end = rig.changedAt + 3 * 48000;
    rig.runToSample (end);
    EXPECT_EQ ((std::int64_t) (rig.output.size() - blocksBefore), rig.host.timeInSamples - rig.changedAt) << "every block is produced";

    // From half a second on, every half beat of the new tempo carries its click and the sine
    // between the clicks keeps its pitch.
    const auto firstBeat = std::ceil ((rig.changedAtBeat + 1.0) * 2.0) / 2.0;
    int clicks = 0;
    for (auto beat = firstBeat; rig.sampleOfBeatAfterChange (beat + 0.5) < (double) end; beat += 0.5, ++clicks)
    {
        const auto at = (std::int64_t) std::llround (rig.sampleOfBeatAfterChange (beat));
        float peak = 0.0f;
        for (auto s = at - 48; s <= at + 48; ++s)
            peak = std::max (peak, std::abs (rig.output[(std::size_t) s]));
        EXPECT_GT (peak, clickLevel) << "beat " << beat;
        EXPECT_LT (std::abs (cents (frequencyBetween (rig.output, at + 3000, at + 11400), sineHz)), 1.0) << "beat " << beat;
    }
    EXPECT_GT (clicks, 3);
}
