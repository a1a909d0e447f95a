#pragma once

#include <cstdint>
#include <vector>

namespace zarn
{
/** Finds the onsets (attacks) of a whole stereo source once, so that the phase vocoder can keep
    them unstretched. Spectral energy in a few frequency bands is compared with its recent past
    and with a slow envelope; each detected frame is then refined to the sample where the
    signal's differences jump the most.

    Allocates in proportion to the source length: never on the audio thread. Non-finite source
    samples are read as 0. */
class OnsetDetector final
{
public:
    /** Ascending, duplicate-free sample positions in [0, length). A looping source is analysed
        as a loop (frames and neighbourhoods wrap). fineBands: 12 bands and ±4 frames for a peak
        instead of 4 bands and ±8 frames. */
    [[nodiscard]] static std::vector<double> detect (const float* left, const float* right, std::int64_t length,
                                                     bool looping, double sampleRate, bool fineBands);
};
} // namespace zarn
