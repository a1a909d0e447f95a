// Render speed of the offline stretcher on its two paths: plain playback (ratios near ±1) and
// the phase vocoder, on a 20 s stereo 48 kHz loop in blocks of 1024 (the time-stretch strategy's
// block), with the loop's analysis cached as when a layer is rendered again at a new tempo.
//
// Counters: "x_realtime" = seconds of rendered audio per second of CPU (the calling thread);
// "cpu_s_per_s" = its inverse. Run from the build folder:
//     ./bench/zarn_dsp_bench --benchmark_filter=Stretcher

#include "stretch/Stretcher.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <random>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr std::int64_t loopLength = 20 * 48000;
constexpr std::int64_t renderLength = 10 * 48000;
constexpr int block = 1024;

double threadCpuSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double> (now.tv_sec) + 1e-9 * static_cast<double> (now.tv_nsec);
}

/** Chords with a kick on every beat at 120 BPM, slightly different in the two channels. */
struct Loop
{
    std::vector<float> left, right;

    Loop()
        : left (static_cast<std::size_t> (loopLength)), right (static_cast<std::size_t> (loopLength))
    {
        std::mt19937 random (12);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        const double beat = sampleRate * 0.5;
        for (std::int64_t i = 0; i < loopLength; ++i)
        {
            const double t = static_cast<double> (i) / sampleRate;
            const double inBeat = std::fmod (static_cast<double> (i), beat) / sampleRate;
            double chord = 0.0;
            for (const double f : { 130.81, 261.63, 329.63, 392.0, 493.88 })
                chord += std::sin (2.0 * M_PI * f * t);
            const double kick = std::sin (2.0 * M_PI * (50.0 + 100.0 * std::exp (-30.0 * inBeat)) * inBeat) * std::exp (-10.0 * inBeat);
            const double hat = noise (random) * std::exp (-150.0 * inBeat);
            left[static_cast<std::size_t> (i)] = static_cast<float> (0.05 * chord + 0.5 * kick + 0.1 * hat);
            right[static_cast<std::size_t> (i)] = static_cast<float> (0.045 * chord + 0.5 * kick + 0.12 * hat);
        }
    }
};

const Loop& loop()
{
    static const Loop signal;
    return signal;
}

/** Ratio = range (0) / 1000: 1000 and 1002 stay plain, the others take the vocoder. */
void StretcherRender (benchmark::State& state)
{
    const double ratio = static_cast<double> (state.range (0)) / 1000.0;
    const auto& source = loop();

    zarn::Stretcher stretcher;
    stretcher.prepare (sampleRate, 2, block);
    stretcher.setSource (source.left.data(), source.right.data(), loopLength, true, nullptr);
    const auto analysis = stretcher.analysis();
    std::vector<float> left (block), right (block);

    double cpu = 0.0;
    double audio = 0.0;
    for (auto _ : state)
    {
        stretcher.setSource (source.left.data(), source.right.data(), loopLength, true, analysis);
        const double start = threadCpuSeconds();
        for (std::int64_t done = 0; done < renderLength; done += block)
        {
            stretcher.render (left.data(), right.data(), block, ratio);
            benchmark::DoNotOptimize (left.data());
        }
        cpu += threadCpuSeconds() - start;
        audio += static_cast<double> (renderLength) / sampleRate;
    }

    state.SetLabel (stretcher.isVocoderPath() ? "vocoder" : "plain");
    state.counters["x_realtime"] = audio / cpu;
    state.counters["cpu_s_per_s"] = cpu / audio;
}
BENCHMARK (StretcherRender)->Arg (1000)->Arg (1002)->Arg (-1000)->Arg (1250)->Arg (800)->Arg (-1250)->Unit (benchmark::kMillisecond);
} // namespace
