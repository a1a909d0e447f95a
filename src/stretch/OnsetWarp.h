#pragma once

#include <cstdint>
#include <vector>

namespace zarn
{
/** Bends the source time of a vocoder frame around onsets so that the attack and the moments
    before the next onset play at one source sample per output sample, and decides which frames
    lie in a phase-reset window and whether a frame is far from every onset. Stateless; no
    allocation; any thread. */
class OnsetWarp final
{
public:
    struct Settings
    {
        double sampleRate = 48000.0;
        bool rampedWarp = false;
        bool phaseReset = false;
        bool slowSpanScaling = false;
    };

    struct Result
    {
        double time = 0.0;          // warped source time
        bool inResetWindow = false; // the frame belongs to a phase-reset window
        double onsetAnchor = 0.0;   // onset the window belongs to (0 without ramped warp)
    };

    /** Warps source time t for a block whose absolute rate is speed (greater than 0).
        onsets: ascending, duplicate-free; length: source length in samples. */
    [[nodiscard]] static Result apply (double t, double speed, const std::vector<double>& onsets,
                                       std::int64_t length, bool looping, const Settings& settings) noexcept;

    /** True when no onset lies within half a frame (fftLength / 2) of the frame centre. */
    [[nodiscard]] static bool isFarFromOnset (std::int64_t centre, int fftLength, const std::vector<double>& onsets,
                                              std::int64_t length, bool looping) noexcept;
};
} // namespace zarn
