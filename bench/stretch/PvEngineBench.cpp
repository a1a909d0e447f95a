// Render speed of the phase-vocoder engine against Rubber Band (R3 "finer" and R2 "faster"
// engines, offline mode) on the same 30 s stereo 48 kHz musical signal.
//
// Counters: "cpu_s_per_s" = seconds of CPU (all threads of the process) per second of rendered
// (stretched) audio; "x_realtime" = its inverse. The analysis benchmark counts source seconds. Run from the build folder:
//     ./bench/zarn_dsp_bench --benchmark_filter=Stretch

#include "stretch/Engine.h"

#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <random>
#include <vector>

namespace
{
// At 48 kHz and 30 s, the source holds 1 440 000 frames per channel.
constexpr double sampleRate = 48000.0;
constexpr int seconds = 30;
constexpr std::int64_t sourceLength = static_cast<std::int64_t> (sampleRate) * seconds;
// Frames per engine call; also the chunk size for Rubber Band's study and process passes and its
// max process size.
constexpr int block = 1024;

// Uses CPU time summed over every thread of the process, not wall time, so work an engine hands to
// its own threads is counted too.
double processCpuSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double> (now.tv_sec) + 1e-9 * static_cast<double> (now.tv_nsec);
}

/** 120 BPM: a sustained seventh chord with a bass line, kick on every beat, snare on two and
    four, hi-hats on the eighths; slightly different in the two channels. */
struct MusicSignal
{
    std::vector<float> left;
    std::vector<float> right;

    // Both channels are generated sample by sample; the fixed seed gives the same noise on every
    // run, so each benchmark stretches identical audio.
    MusicSignal()
        : left (static_cast<std::size_t> (sourceLength)), right (static_cast<std::size_t> (sourceLength))
    {
        std::mt19937 random (2024);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        // Half a second is 24 000 samples, which gives 120 BPM; an eighth is 12 000 samples.
        const double beat = sampleRate * 0.5;
        const double chord[] { 261.63, 329.63, 392.0, 493.88 };
        const double bassNotes[] { 65.41, 65.41, 87.31, 98.0 };

        for (std::int64_t i = 0; i < sourceLength; ++i)
        {
            const double t = static_cast<double> (i) / sampleRate;
            // Seconds since the current beat began; inEighth is the same for the current eighth,
            // and drives the hi-hat decay.
            const double inBeat = std::fmod (static_cast<double> (i), beat) / sampleRate;
            const auto beatIndex = static_cast<std::int64_t> (static_cast<double> (i) / beat);
            const double inEighth = std::fmod (static_cast<double> (i), beat / 2) / sampleRate;

            double pad = 0.0;
            for (int n = 0; n < 4; ++n)
                for (int h = 1; h <= 4; ++h)
                    pad += std::sin (2.0 * M_PI * chord[n] * h * t + n) / (h * h);
            // Four chord notes of four harmonics each, weighted 1/h², under a 0.25 Hz swell from
            // 0.6 to 1.0 of 0.04.
            pad *= 0.04 * (0.8 + 0.2 * std::sin (2.0 * M_PI * 0.25 * t));

            // The bass note changes every four beats and cycles through four notes: beat 5 gives
            // index 1, beat 16 wraps back to index 0.
            const double bassFrequency = bassNotes[(beatIndex / 4) % 4];
            double bass = 0.0;
            for (int h = 1; h <= 6; ++h)
                bass += std::sin (2.0 * M_PI * bassFrequency * h * t) / h;
            bass *= 0.12 * std::exp (-3.0 * inBeat);

            // The kick's frequency falls from 170 Hz at the beat toward 50 Hz as the exponential
            // decays.
            const double kick = 0.6 * std::sin (2.0 * M_PI * (50.0 + 120.0 * std::exp (-30.0 * inBeat)) * inBeat) * std::exp (-12.0 * inBeat);
            // Odd beat indexes are the second and fourth beats of each bar.
            const double snare = (beatIndex % 2 == 1) ? 0.35 * noise (random) * std::exp (-25.0 * inBeat) : 0.0;
            const double hat = 0.12 * noise (random) * std::exp (-120.0 * inEighth);

            left[static_cast<std::size_t> (i)] = static_cast<float> (pad + bass + kick + snare + 0.7 * hat);
            right[static_cast<std::size_t> (i)] = static_cast<float> (0.9 * pad + bass + kick + 0.8 * snare + hat);
        }
    }
};

// Built once, on the first call, and shared by every benchmark; each benchmark calls it before its
// timed loop, so generation stays outside the measured CPU time.
const MusicSignal& music()
{
    static const MusicSignal signal;
    return signal;
}

void report (benchmark::State& state, double cpuSeconds, double audioSeconds)
{
    // For example, 3 s of CPU for 37.5 s of output gives 0.08 and 12.5.
    state.counters["cpu_s_per_s"] = cpuSeconds / audioSeconds;
    state.counters["x_realtime"] = audioSeconds / cpuSeconds;
}

/** Ratio (source samples per output sample) is range(0) / 100. range(1) = 1: the onset
    analysis is cached (as when a layer is rendered again at a new tempo). */
void StretchZarnQ17 (benchmark::State& state)
{
    const double ratio = static_cast<double> (state.range (0)) / 100.0;
    const bool cachedAnalysis = state.range (1) != 0;
    const auto& signal = music();
    // A ratio of 80 gives 1 800 000 output frames (37.5 s); 125 gives 1 152 000 (24 s).
    const auto outputLength = static_cast<std::int64_t> (std::llround (static_cast<double> (sourceLength) / ratio));
    std::vector<float> outLeft (block), outRight (block);

    std::vector<double> onsets;
    // The analysis runs once, before the loop and outside the CPU total, so cached runs measure
    // only rendering.
    if (cachedAnalysis)
    {
        auto analyser = zarn::createEngine ("q17");
        analyser->prepare (sampleRate, block);
        analyser->setSource (signal.left.data(), signal.right.data(), sourceLength, false);
        onsets = analyser->analysis();
    }

    double cpu = 0.0;
    double audio = 0.0;
    for (auto _ : state)
    {
        // The total includes creating and preparing the engine, not just processing.
        const double start = processCpuSeconds();
        auto engine = zarn::createEngine ("q17");
        engine->prepare (sampleRate, block);
        if (cachedAnalysis)
            engine->loadAnalysis (onsets);
        engine->setSource (signal.left.data(), signal.right.data(), sourceLength, false);
        engine->setReversed (false);
        engine->reset (0.0);
        // At ratio 0.8 this is 1757 full blocks and a last block of 832 frames; at 1.25 it is
        // exactly 1125 blocks.
        for (std::int64_t done = 0; done < outputLength; done += block)
        {
            const int n = static_cast<int> (std::min<std::int64_t> (block, outputLength - done));
            engine->process (outLeft.data(), outRight.data(), n, ratio, ratio);
            benchmark::DoNotOptimize (outLeft.data());
        }
        cpu += processCpuSeconds() - start;
        // Output seconds, not source seconds, make up the denominator here.
        audio += static_cast<double> (outputLength) / sampleRate;
    }
    report (state, cpu, audio);
}

/** The onset analysis alone (done once per loop layer; re-renders reuse it). */
void StretchZarnQ17Analysis (benchmark::State& state)
{
    const auto& signal = music();
    double cpu = 0.0;
    double audio = 0.0;
    for (auto _ : state)
    {
        const double start = processCpuSeconds();
        auto engine = zarn::createEngine ("q17");
        engine->prepare (sampleRate, block);
        engine->setSource (signal.left.data(), signal.right.data(), sourceLength, false);
        benchmark::DoNotOptimize (engine->analysis().size());
        cpu += processCpuSeconds() - start;
        // Counts 30 source seconds per iteration, since the analysis produces no output.
        audio += static_cast<double> (sourceLength) / sampleRate;
    }
    report (state, cpu, audio);
}

/** range(1): 3 = R3 finer engine, 2 = R2 faster engine. */
void StretchRubberBand (benchmark::State& state)
{
    using RubberBand::RubberBandStretcher;
    const double ratio = static_cast<double> (state.range (0)) / 100.0;
    const bool finer = state.range (1) == 3;
    const auto& signal = music();
    const auto outputLength = static_cast<std::int64_t> (std::llround (static_cast<double> (sourceLength) / ratio));
    std::vector<float> outLeft (block), outRight (block);

    double cpu = 0.0;
    double audio = 0.0;
    for (auto _ : state)
    {
        const double start = processCpuSeconds();
        // Offline mode needs the whole input studied before any of it is processed.
        const RubberBandStretcher::Options options = RubberBandStretcher::OptionProcessOffline | (finer ? RubberBandStretcher::OptionEngineFiner : RubberBandStretcher::OptionEngineFaster);
        // Rubber Band takes output length over input length, the inverse of this ratio: 0.8
        // becomes 1.25, a longer output. The pitch scale stays at 1.0.
        RubberBandStretcher stretcher (static_cast<std::size_t> (sampleRate), 2, options, 1.0 / ratio, 1.0);
        stretcher.setExpectedInputDuration (static_cast<std::size_t> (sourceLength));
        stretcher.setMaxProcessSize (block);

        for (std::int64_t done = 0; done < sourceLength; done += block)
        {
            const auto n = static_cast<std::size_t> (std::min<std::int64_t> (block, sourceLength - done));
            const float* inputs[] { signal.left.data() + done, signal.right.data() + done };
            // The final flag is set on the last chunk: 1 440 000 frames end with a chunk of 256
            // frames starting at 1 439 744.
            stretcher.study (inputs, n, done + block >= sourceLength);
        }

        std::int64_t produced = 0;
        // Pulls whatever is ready in pieces of at most one block into the same two buffers,
        // overwriting them, and counts the frames retrieved.
        auto drain = [&]
        {
            for (int available = stretcher.available(); available > 0; available = stretcher.available())
            {
                float* outputs[] { outLeft.data(), outRight.data() };
                produced += static_cast<std::int64_t> (stretcher.retrieve (outputs, std::min<std::size_t> (block, static_cast<std::size_t> (available))));
                benchmark::DoNotOptimize (outLeft.data());
            }
        };
        for (std::int64_t done = 0; done < sourceLength; done += block)
        {
            const auto n = static_cast<std::size_t> (std::min<std::int64_t> (block, sourceLength - done));
            const float* inputs[] { signal.left.data() + done, signal.right.data() + done };
            stretcher.process (inputs, n, done + block >= sourceLength);
            drain();
        }
        // After the last input, keeps draining until the expected length is reached or available()
        // reports nothing more (it returns -1 once the stretcher has finished).
        while (stretcher.available() >= 0 && produced < outputLength)
        {
            drain();
            if (stretcher.available() <= 0)
                break;
        }
        cpu += processCpuSeconds() - start;
        audio += static_cast<double> (outputLength) / sampleRate;
        // The frames actually produced, which may differ from outputLength; this value comes from
        // the last iteration.
        state.counters["output_s"] = static_cast<double> (produced) / sampleRate;
    }
    report (state, cpu, audio);
}
} // namespace

// Fixed iteration counts keep the 30 s renders to a few passes, and process CPU time matches the
// cpu_s_per_s counter.
BENCHMARK (StretchZarnQ17Analysis)->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations (5);
BENCHMARK (StretchZarnQ17)->ArgNames ({ "ratio_pct", "cached" })->Args ({ 80, 0 })->Args ({ 125, 0 })->Args ({ 80, 1 })->Args ({ 125, 1 })->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations (3);
BENCHMARK (StretchRubberBand)->ArgNames ({ "ratio_pct", "engine" })->Args ({ 80, 3 })->Args ({ 125, 3 })->Args ({ 80, 2 })->Args ({ 125, 2 })->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations (2);
