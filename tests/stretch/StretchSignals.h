#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

/** Small signal helpers for the time-stretch tests. */
namespace stretchtest
{
inline std::vector<float> makeSine (double frequency, double sampleRate, std::int64_t length, float amplitude = 0.5f)
{
    std::vector<float> samples (static_cast<std::size_t> (length));
    for (std::int64_t i = 0; i < length; ++i)
        samples[static_cast<std::size_t> (i)] = amplitude * static_cast<float> (std::sin (2.0 * M_PI * frequency * static_cast<double> (i) / sampleRate));
    return samples;
}

/** Single-sample clicks of the given height at the given positions. */
inline std::vector<float> makeClickTrain (std::int64_t length, const std::vector<std::int64_t>& clicks, float height = 1.0f)
{
    std::vector<float> samples (static_cast<std::size_t> (length), 0.0f);
    for (const auto click : clicks)
        samples[static_cast<std::size_t> (click)] = height;
    return samples;
}

/** Drum-like hits: a 5 ms burst of decaying noise at each position. */
inline std::vector<float> makeHits (std::int64_t length, const std::vector<std::int64_t>& hits, double sampleRate, unsigned seed = 7)
{
    std::vector<float> samples (static_cast<std::size_t> (length), 0.0f);
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const auto burst = static_cast<std::int64_t> (0.005 * sampleRate);
    for (const auto hit : hits)
        for (std::int64_t i = 0; i < burst && hit + i < length; ++i)
            samples[static_cast<std::size_t> (hit + i)] += 0.8f * noise (random) * static_cast<float> (std::exp (-5.0 * static_cast<double> (i) / static_cast<double> (burst)));
    return samples;
}

/** Frequency of a sine from its rising zero crossings in [from, to), interpolated linearly
    between samples. Returns 0 when fewer than two crossings are found. */
inline double zeroCrossingFrequency (const std::vector<float>& samples, std::size_t from, std::size_t to, double sampleRate)
{
    double firstCrossing = -1.0;
    double lastCrossing = -1.0;
    int crossings = 0;
    for (std::size_t i = std::max<std::size_t> (from, 1); i < to && i < samples.size(); ++i)
    {
        const double a = samples[i - 1];
        const double b = samples[i];
        if (a < 0.0 && b >= 0.0)
        {
            const double where = static_cast<double> (i - 1) + a / (a - b);
            if (firstCrossing < 0.0)
                firstCrossing = where;
            lastCrossing = where;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0.0;
    return (crossings - 1) * sampleRate / (lastCrossing - firstCrossing);
}

inline double cents (double frequency, double reference)
{
    return 1200.0 * std::log2 (frequency / reference);
}
} // namespace stretchtest
