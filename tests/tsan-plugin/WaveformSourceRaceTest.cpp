// The waveform view's reading of the engine, under ThreadSanitizer: while an audio thread records
// and plays through the processor (writing the recording buffer) and the worker turns takes into
// layers, overdubs the playing loop with input and feedback in place, publishes tables and
// retires them on clears, the message thread refreshes the view's copy of the loop and its
// history again and again. The sanitizer fails the program on any data race; the test checks that
// the view saw the takes as they came.

#include "params/KorvalParameters.h"
#include "plugin/KorvalAudioProcessor.h"
#include "support/HostPlayHead.h"
#include "ui/tapes/WaveformSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
/** Audio blocks on a thread of their own, as a host's audio thread calls them. The input sounds
    while `signal` is set. */
class Audio
{
public:
    static constexpr int blockSize = 480;

    Audio (KorvalAudioProcessor& processorToPlay, HostPlayHead& hostToAdvance)
        : processor (processorToPlay), host (hostToAdvance)
    {
        thread = std::thread ([this]
                              { play(); });
    }

    ~Audio()
    {
        running.store (false);
        thread.join();
    }

    std::atomic<bool> signal { false };
    std::atomic<std::int64_t> played { 0 }; // samples, for the other threads

private:
    void play()
    {
        juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), blockSize);
        juce::MidiBuffer midi;
        std::int64_t sample = 0;
        while (running.load())
        {
            buffer.clear();
            if (signal.load())
                for (int i = 0; i < blockSize; ++i, ++sample)
                    for (int channel = 0; channel < 2; ++channel)
                        buffer.setSample (channel, i, 0.3f * (float) std::sin (0.05 * (double) sample));
            {
                const juce::ScopedLock lock (processor.getCallbackLock());
                processor.processBlock (buffer, midi);
            }
            host.timeInSamples += blockSize;
            played.store (host.timeInSamples);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    KorvalAudioProcessor& processor;
    HostPlayHead& host;
    std::atomic<bool> running { true };
    std::thread thread;
};

void setFeedback (KorvalAudioProcessor& processor, float value)
{
    processor.getParameterState().getParameter (KorvalParameters::tapeParameterId (0, "feedback"))->setValueNotifyingHost (value);
}

void pulse (KorvalAudioProcessor& processor, const char* action)
{
    auto* parameter = processor.getParameterState().getParameter (KorvalParameters::tapeParameterId (0, action));
    parameter->setValueNotifyingHost (1.0f);
    parameter->setValueNotifyingHost (0.0f);
    processor.timerTick();
}

} // namespace

TEST (WaveformSourceRace, RefreshesWhileTheAudioThreadRecordsAndTheWorkerPublishes)
{
    // Takes of a bar, overdubbed for half a bar at feedback 0.5 as they play, then cleared.
    constexpr int takes = 3;

    HostPlayHead host;
    host.bpm = 240.0; // short bars, so the takes come quickly
    KorvalAudioProcessor processor;
    processor.setPlayHead (&host);
    processor.prepareToPlay (48000.0, Audio::blockSize);

    WaveformSource source (processor, 0);
    const auto& tape = processor.getTapes()[0];
    std::int64_t loopsSeen = 0;
    const Audio* playing = nullptr;
    const auto beatNow = [&]
    { return (double) playing->played.load() / 48000.0 * host.bpm / 60.0; };
    const auto refreshFor = [&] (double beats)
    {
        const auto until = beatNow() + beats;
        while (beatNow() < until)
        {
            source.refresh (436, juce::Time::getMillisecondCounterHiRes());
            processor.timerTick();
            if (source.holdsLoop() && ! source.loop().empty())
                ++loopsSeen;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    };

    {
        Audio audio (processor, host);
        playing = &audio;
        for (int take = 0; take < takes; ++take)
        {
            audio.signal.store (true);
            pulse (processor, "arm");
            refreshFor (4.5);
            pulse (processor, "stop");
            refreshFor (4.0);
            setFeedback (processor, 0.5f);
            processor.getParameterState().getParameter (KorvalParameters::tapeParameterId (0, "inputVolume"))->setValueNotifyingHost (1.0f);
            refreshFor (2.0);
            audio.signal.store (false);
            refreshFor (2.0);
            pulse (processor, "clear");
            refreshFor (1.0);
        }
    }
    processor.releaseResources();
    processor.setPlayHead (nullptr);

    EXPECT_GT (loopsSeen, 0);
    EXPECT_GT (source.reads().loopSamples, 0);
    EXPECT_LE (source.reads().largestSlice, WaveformSource::sliceSamples);
    EXPECT_FALSE (source.ring().empty()) << "the input's history";
    EXPECT_EQ (tape.audio.state.load(), TapeState::empty);
}
