#pragma once

#include <cstdint>
#include <vector>

namespace zarn
{
/** Gives every bin of a vocoder frame its phase rotation (a unit complex number that is
    multiplied onto the analysed spectrum) so that partials stay continuous from frame to
    frame and neighbouring bins stay coherent.

    Significant bins are visited from the loudest down: each either advances its own rotation
    by its measured phase advance or inherits the rotation of a louder neighbour. Bins near the
    lower band's crossover take that band's rotation, bins that jump at an onset restart from
    their analysed phase, and in slowed-down noise phases are randomised.

    One propagator belongs to one band. prepare allocates; everything else is wait-free and
    never allocates. */
class PhasePropagator final
{
public:
    /** The arrays of one frame; all have `bins` entries except the lock arrays. */
    struct Frame
    {
        int bins = 0;
        int firstBin = 0; // bins processed: [firstBin, lastBin]
        int lastBin = -1;

        const float* power = nullptr;      // this frame's power (both channels)
        const float* prevPower = nullptr;  // the previous frame's power
        const float* onsetPower = nullptr; // power before the current onset window
        const float* advanceRe = nullptr;  // measured phase advance per bin (unit complex)
        const float* advanceIm = nullptr;
        float* phaseRe = nullptr; // rotation per bin: read (previous) and written (new)
        float* phaseIm = nullptr;

        // The lower band's rotations at this frame's time (lockRe == nullptr: no lock). Bin k
        // of [lockFirstBin, lockLastBin] takes the lower band's bin k × lockStride.
        const float* lockRe = nullptr;
        const float* lockIm = nullptr;
        int lockFirstBin = 0;
        int lockLastBin = -1;
        int lockStride = 1;

        bool inResetWindow = false; // restart bins that jumped above 6 × onsetPower
    };

    /** Settings of the noise randomisation of one frame. */
    struct Noise
    {
        std::int64_t centre = 0;     // this frame's centre
        std::int64_t lastCentre = 0; // the previous frame's centre
        int hop = 1;
        double binHz = 1.0;
        double noiseFromHz = 0.0; // 0: every bin may be randomised
        float* mask = nullptr;    // scratch of `bins` floats
    };

    /** Sizes the scratch for frames of this many bins. Allocates. */
    void prepare (int bins);

    /** Ranks a frame's power over [firstBin, lastBin]. Call it for every frame, the first after a
        reset included, before propagate: propagate takes the frame's own ranking from the last
        call and the previous frame's from the call before. */
    void rankFrame (const float* power, int firstBin, int lastBin) noexcept;

    /** Computes the new rotations of a frame (not the first after a reset). Lock bins outside
        [firstBin, lastBin] are ignored. */
    void propagate (const Frame& frame) noexcept;

    /** Randomises the rotations of noise-like bins in proportion to how much the frame is
        slowed down beyond 1.25 times. Call after propagate, for frames far from any onset. */
    void randomiseNoise (const Frame& frame, const Noise& noise) noexcept;

private:
    /** (power bits, bin) keys of one frame's bins in ascending order. */
    struct Ranking
    {
        std::vector<std::uint64_t> keys;
        int firstBin = 0;
        int lastBin = -1;
        bool valid = false;
    };

    Ranking ranking;         // this frame
    Ranking previousRanking; // the frame before
    std::vector<std::uint64_t> sortScratch;
    std::vector<std::int32_t> rankOfBin;
    std::vector<std::uint64_t> waiting; // one bit per rank: settled bins waiting to hand on their rotation
    std::vector<std::uint8_t> done;     // per-bin mark
    std::vector<double> cumPower;       // running sums of power

    void rank (Ranking& target, const float* power, int firstBin, int lastBin) noexcept;
};
} // namespace zarn
