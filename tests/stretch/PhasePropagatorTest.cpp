/*
 * Checks PhasePropagator, which sets each FFT bin's phase rotation for a new frame, against fixed
 * frames and against referencePropagate, a direct statement of the rule. Bins at or below a
 * threshold advance by their own rotation. Louder bins take phases in order of power: from
 * previous-frame peaks that advance themselves and then spread their rotation to adjacent bins,
 * from a lower band's locked phases, or from a reset at an onset. When nothing is left to spread,
 * the loudest pending bin restarts at zero phase. FrameData owns the arrays a Frame points into,
 * and its propagate ranks both power arrays before calling the propagator. The last test covers
 * phase randomisation of noise bins when playback is slowed.
 */
#include "stretch/PhasePropagator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{
using zarn::PhasePropagator;

/** The arrays behind one PhasePropagator::Frame. */
struct FrameData
{
    // Powers start at zero and every rotation at (1, 0), so a test sets only the bins it needs.
    explicit FrameData (int binCount)
        : bins (binCount),
          power (static_cast<std::size_t> (binCount), 0.0f),
          prevPower (static_cast<std::size_t> (binCount), 0.0f),
          onsetPower (static_cast<std::size_t> (binCount), 0.0f),
          advanceRe (static_cast<std::size_t> (binCount), 1.0f),
          advanceIm (static_cast<std::size_t> (binCount), 0.0f),
          phaseRe (static_cast<std::size_t> (binCount), 1.0f),
          phaseIm (static_cast<std::size_t> (binCount), 0.0f)
    {
    }

    // The Frame only points into this object's vectors, so it stays valid while the FrameData
    // lives and its vectors are not resized. A last of -1 selects the final bin.
    PhasePropagator::Frame frame (int first = 0, int last = -1)
    {
        PhasePropagator::Frame f;
        f.bins = bins;
        f.firstBin = first;
        f.lastBin = last < 0 ? bins - 1 : last;
        f.power = power.data();
        f.prevPower = prevPower.data();
        f.onsetPower = onsetPower.data();
        f.advanceRe = advanceRe.data();
        f.advanceIm = advanceIm.data();
        f.phaseRe = phaseRe.data();
        f.phaseIm = phaseIm.data();
        return f;
    }

    void setAdvance (int k, float angle)
    {
        advanceRe[static_cast<std::size_t> (k)] = std::cos (angle);
        advanceIm[static_cast<std::size_t> (k)] = std::sin (angle);
    }

    /** Ranks the previous and this frame's power, then propagates. */
    void propagate (PhasePropagator& propagator, const PhasePropagator::Frame& f) const
    {
        // Both power arrays are ranked before propagate is called; every test goes through this
        // helper, so all of them call the three in this order.
        propagator.rankFrame (f.prevPower, f.firstBin, f.lastBin);
        propagator.rankFrame (f.power, f.firstBin, f.lastBin);
        propagator.propagate (f);
    }

    [[nodiscard]] float angle (int k) const
    {
        return std::atan2 (phaseIm[static_cast<std::size_t> (k)], phaseRe[static_cast<std::size_t> (k)]);
    }

    int bins;
    std::vector<float> power, prevPower, onsetPower, advanceRe, advanceIm, phaseRe, phaseIm;
};

/** The propagation written out plainly: every previous-frame entry above the threshold goes
    into one binary max-heap, exactly as the rule reads. */
void referencePropagate (const PhasePropagator::Frame& f)
{
    // For non-negative powers a float's bit pattern orders like its value, so comparing keys
    // orders entries by power and then by index. Equal powers therefore pop the higher index
    // first, and a current-frame entry (index offset by bins) pops before a previous-frame one.
    auto key = [] (float power, int index)
    {
        std::uint32_t bits = 0;
        std::memcpy (&bits, &power, sizeof (bits));
        return (static_cast<std::uint64_t> (bits) << 32) | static_cast<std::uint32_t> (index);
    };
    // Magnitudes outside 1e-20 to 1e20, or NaN, which fails both tests, become the identity
    // rotation instead of being divided.
    auto unit = [] (float& re, float& im)
    {
        const float m = std::sqrt (re * re + im * im);
        if (m > 1e-20f && m < 1e20f)
        {
            re /= m;
            im /= m;
        }
        else
        {
            re = 1.0f;
            im = 0.0f;
        }
    };
    // The bin's phase is multiplied by its advance as complex numbers, then renormalised.
    auto advance = [&] (int k)
    {
        const float re = f.phaseRe[k] * f.advanceRe[k] - f.phaseIm[k] * f.advanceIm[k];
        const float im = f.phaseRe[k] * f.advanceIm[k] + f.phaseIm[k] * f.advanceRe[k];
        f.phaseRe[k] = re;
        f.phaseIm[k] = im;
        unit (f.phaseRe[k], f.phaseIm[k]);
    };

    // The threshold is relative to the loudest bin of either frame over all bins, not only first
    // to last. If everything is zero the threshold is zero, and no bin passes the strict test.
    float m = 0.0f;
    for (int k = 0; k < f.bins; ++k)
        m = std::max ({ m, f.power[k], f.prevPower[k] });
    const float thr = 1e-8f * m;

    std::vector<std::uint64_t> heap;
    // done starts true, so bins outside the range never count as pending; count holds how many
    // bins are still pending.
    std::vector<bool> done (static_cast<std::size_t> (f.bins), true);
    int count = 0;
    for (int k = f.firstBin; k <= f.lastBin; ++k)
    {
        if (f.power[k] > thr)
        {
            done[static_cast<std::size_t> (k)] = false;
            ++count;
        }
        else
        {
            advance (k);
        }
        // A loud previous bin seeds the heap with its bare index, marking an entry that advances
        // that bin by its own rotation.
        if (f.prevPower[k] > thr)
            heap.push_back (key (f.prevPower[k], k));
    }
    // Locked bins copy the lower band's rotation at k × stride, even when they are quiet, and a
    // pending one becomes a source for its neighbours. In the lock test, stride 2 maps bin 5 to
    // lower entry 10.
    if (f.lockRe != nullptr)
        for (int k = f.lockFirstBin; k <= f.lockLastBin; ++k)
        {
            f.phaseRe[k] = f.lockRe[k * f.lockStride];
            f.phaseIm[k] = f.lockIm[k * f.lockStride];
            if (! done[static_cast<std::size_t> (k)])
            {
                done[static_cast<std::size_t> (k)] = true;
                --count;
                heap.push_back (key (f.power[k], k + f.bins));
            }
        }
    // At an onset, a pending bin more than six times louder than its onsetPower restarts at zero
    // phase and seeds the spread; in the lock test, 10 > 6 × 1.
    if (f.inResetWindow)
        for (int k = f.firstBin; k <= f.lastBin; ++k)
            if (! done[static_cast<std::size_t> (k)] && f.power[k] > 6.0f * f.onsetPower[k])
            {
                f.phaseRe[k] = 1.0f;
                f.phaseIm[k] = 0.0f;
                done[static_cast<std::size_t> (k)] = true;
                --count;
                heap.push_back (key (f.power[k], k + f.bins));
            }

    // The heap is built only after all seeds are in, because they were appended without ordering.
    std::make_heap (heap.begin(), heap.end());
    auto push = [&] (int k)
    {
        heap.push_back (key (f.power[k], k + f.bins));
        std::push_heap (heap.begin(), heap.end());
    };
    while (count > 0)
    {
        // With bins still pending and nothing left to spread, the loudest pending bin starts a new
        // group at zero phase; on equal power the strict comparison keeps the lowest index.
        if (heap.empty())
        {
            int best = -1;
            for (int k = f.firstBin; k <= f.lastBin; ++k)
                if (! done[static_cast<std::size_t> (k)] && (best < 0 || f.power[k] > f.power[best]))
                    best = k;
            f.phaseRe[best] = 1.0f;
            f.phaseIm[best] = 0.0f;
            done[static_cast<std::size_t> (best)] = true;
            --count;
            push (best);
            continue;
        }
        std::pop_heap (heap.begin(), heap.end());
        const auto i = static_cast<int> (heap.back() & 0xffffffffu);
        heap.pop_back();
        // A previous-frame entry advances its bin only if no other source reached that bin first;
        // otherwise the stale entry is skipped.
        if (i < f.bins)
        {
            if (! done[static_cast<std::size_t> (i)])
            {
                advance (i);
                done[static_cast<std::size_t> (i)] = true;
                --count;
                push (i);
            }
            continue;
        }
        const int k = i - f.bins;
        // A current-frame entry hands its exact rotation, not an advanced one, to each pending
        // neighbour, which then spreads in turn at its own power.
        for (const int n : { k - 1, k + 1 })
            if (n >= f.firstBin && n <= f.lastBin && ! done[static_cast<std::size_t> (n)])
            {
                f.phaseRe[n] = f.phaseRe[k];
                f.phaseIm[n] = f.phaseIm[k];
                done[static_cast<std::size_t> (n)] = true;
                --count;
                push (n);
            }
    }
}

TEST (PhasePropagatorTest, IdentityAdvanceKeepsIdentityRotations)
{
    // Every power is at least 1, so every bin passes the threshold, and identity advances leave
    // each rotation exactly (1, 0).
    FrameData data (64);
    for (int k = 0; k < 64; ++k)
    {
        data.power[static_cast<std::size_t> (k)] = 1.0f + static_cast<float> ((k * 37) % 11);
        data.prevPower[static_cast<std::size_t> (k)] = 1.0f + static_cast<float> ((k * 17) % 7);
    }
    PhasePropagator propagator;
    propagator.prepare (64);
    data.propagate (propagator, data.frame());
    for (int k = 0; k < 64; ++k)
    {
        EXPECT_EQ (data.phaseRe[static_cast<std::size_t> (k)], 1.0f);
        EXPECT_EQ (data.phaseIm[static_cast<std::size_t> (k)], 0.0f);
    }
}

TEST (PhasePropagatorTest, EquallyLoudPeaksGoHigherBinFirst)
{
    // Peaks at bins 3 and 7 advance by +90° and -90°; bin 5 between them is reached from both
    // sides at equal power and takes the rotation of the higher side.
    FrameData data (12);
    // Trace: of the two keys with power 4, bin 7's pops first. Its current-frame entry then
    // outranks bin 3's previous-frame one, so 7 spreads to 6 and 8 before 3 advances. Among the
    // power-1 entries bin 6 outranks bin 4, so bin 5 takes -90° from bin 6.
    const std::vector<float> power { 0.1f, 0.1f, 0.5f, 4.0f, 1.0f, 0.5f, 1.0f, 4.0f, 0.5f, 0.1f, 0.1f, 0.1f };
    data.power = power;
    data.prevPower[3] = 4.0f;
    data.prevPower[7] = 4.0f;
    data.setAdvance (3, static_cast<float> (M_PI / 2));
    data.setAdvance (7, static_cast<float> (-M_PI / 2));

    PhasePropagator propagator;
    propagator.prepare (12);
    data.propagate (propagator, data.frame());

    EXPECT_NEAR (data.angle (3), M_PI / 2, 1e-6);
    EXPECT_NEAR (data.angle (4), M_PI / 2, 1e-6);
    EXPECT_NEAR (data.angle (7), -M_PI / 2, 1e-6);
    EXPECT_NEAR (data.angle (6), -M_PI / 2, 1e-6);
    EXPECT_NEAR (data.angle (5), -M_PI / 2, 1e-6);
    EXPECT_NEAR (data.angle (11), -M_PI / 2, 1e-6);
    EXPECT_NEAR (data.angle (0), M_PI / 2, 1e-6);
}

TEST (PhasePropagatorTest, QuietBinsAdvanceAndNewIslandsStartFromTheirLoudestBin)
{
    FrameData data (16);
    // Bins 0-3 are far below the threshold; 8-11 is a new island (silent before).
    for (int k = 4; k < 16; ++k)
        data.power[static_cast<std::size_t> (k)] = 1.0f;
    // Bin 9 is the new island's loudest bin, so the island starts there at zero phase.
    data.power[9] = 3.0f;
    for (int k = 4; k < 8; ++k)
        data.prevPower[static_cast<std::size_t> (k)] = 1.0f;
    data.power[8] = 0.0f; // splits the island from bins 4-7
    for (int k = 0; k < 16; ++k)
        data.setAdvance (k, 0.25f);
    // Bin 10 starts a quarter turn off, showing that spreading replaces its phase rather than
    // advancing it.
    data.phaseRe[10] = 0.0f;
    data.phaseIm[10] = 1.0f;

    PhasePropagator propagator;
    propagator.prepare (16);
    data.propagate (propagator, data.frame());

    EXPECT_NEAR (data.angle (0), 0.25f, 1e-6) << "quiet bins advance by themselves";
    EXPECT_NEAR (data.angle (8), 0.25f, 1e-6);
    EXPECT_NEAR (data.angle (5), 0.25f, 1e-6);
    EXPECT_NEAR (data.angle (9), 0.0f, 1e-6) << "an island restarts from its loudest bin";
    EXPECT_NEAR (data.angle (10), 0.0f, 1e-6);
    EXPECT_NEAR (data.angle (15), 0.0f, 1e-6);
}

TEST (PhasePropagatorTest, LockAndResetWindowOverrideThePropagation)
{
    FrameData data (32);
    for (int k = 0; k < 32; ++k)
    {
        data.power[static_cast<std::size_t> (k)] = 1.0f;
        data.prevPower[static_cast<std::size_t> (k)] = 1.0f;
        data.onsetPower[static_cast<std::size_t> (k)] = 1.0f;
        data.setAdvance (k, 0.5f);
    }
    data.power[20] = 10.0f;    // jumped above 6 × its pre-onset power
    // Its previous-frame key outranks every current-frame entry of power 1, so it advances by 0.5
    // before a neighbour can reach it.
    data.prevPower[12] = 5.0f; // loud before: advances by itself before any neighbour reaches it

    std::vector<float> lowerRe (64, 0.0f);
    std::vector<float> lowerIm (64, 0.0f);
    // Even entries point to -90°, and with stride 2 the locked bins read entries 8, 10 and 12.
    for (int k = 0; k < 64; ++k)
        lowerIm[static_cast<std::size_t> (k)] = k % 2 == 0 ? -1.0f : 1.0f;

    auto frame = data.frame();
    frame.lockRe = lowerRe.data();
    frame.lockIm = lowerIm.data();
    frame.lockFirstBin = 4;
    frame.lockLastBin = 6;
    frame.lockStride = 2;
    frame.inResetWindow = true;

    PhasePropagator propagator;
    propagator.prepare (32);
    data.propagate (propagator, frame);

    for (int k = 4; k <= 6; ++k)
        EXPECT_NEAR (data.angle (k), -M_PI / 2, 1e-6) << "bin " << k << " follows the lower band's bin " << 2 * k;
    EXPECT_NEAR (data.angle (20), 0.0, 1e-6) << "the jumped bin restarts";
    EXPECT_NEAR (data.angle (21), 0.0, 1e-6) << "and leads its quieter neighbours";
    EXPECT_NEAR (data.angle (12), 0.5, 1e-6);
}

TEST (PhasePropagatorTest, MatchesThePlainRuleOnRandomFrames)
{
    // A fixed seed keeps the 200 frames the same on every run.
    std::mt19937 random (1234);
    std::uniform_real_distribution<float> level (0.0f, 1.0f);
    std::uniform_real_distribution<float> angle (-3.14159f, 3.14159f);

    PhasePropagator propagator;
    propagator.prepare (257);

    for (int trial = 0; trial < 200; ++trial)
    {
        FrameData data (257);
        for (int k = 0; k < 257; ++k)
        {
            // Wide dynamic range, repeated values and silent stretches.
            const float p = level (random);
            // About a fifth of the bins are zero, a tenth are exactly 0.5 to force ties, and the
            // rest are 10^(10p - 9), from 1e-6 up to 10.
            data.power[static_cast<std::size_t> (k)] = p < 0.2f ? 0.0f : (p < 0.3f ? 0.5f : std::pow (10.0f, 10.0f * p - 9.0f));
            const float q = level (random);
            data.prevPower[static_cast<std::size_t> (k)] = q < 0.3f ? 0.0f : (q < 0.4f ? 1.0f : std::pow (10.0f, 10.0f * q - 9.0f));
            data.onsetPower[static_cast<std::size_t> (k)] = level (random);
            data.setAdvance (k, angle (random));
            const float a = angle (random);
            data.phaseRe[static_cast<std::size_t> (k)] = std::cos (a);
            data.phaseIm[static_cast<std::size_t> (k)] = std::sin (a);
        }
        // The copy is taken before propagation, so both sides start from identical phases and the
        // reference frame points into its own arrays.
        FrameData expected = data;

        std::vector<float> lowerRe (600), lowerIm (600);
        for (std::size_t k = 0; k < lowerRe.size(); ++k)
        {
            lowerRe[k] = std::cos (0.1f * static_cast<float> (k));
            lowerIm[k] = std::sin (0.1f * static_cast<float> (k));
        }

        // The trial number picks the case: every third trial uses the full range, odd trials open
        // a reset window, and two of every four lock bins 22 to 44.
        const int first = trial % 3 == 0 ? 0 : 20;
        const int last = trial % 3 == 0 ? 256 : 230;
        auto frame = data.frame (first, last);
        auto reference = expected.frame (first, last);
        for (auto* f : { &frame, &reference })
        {
            f->inResetWindow = trial % 2 == 1;
            if (trial % 4 >= 2)
            {
                f->lockRe = lowerRe.data();
                f->lockIm = lowerIm.data();
                f->lockFirstBin = 22;
                f->lockLastBin = 44;
                f->lockStride = 2;
            }
        }

        data.propagate (propagator, frame);
        referencePropagate (reference);

        for (int k = 0; k < 257; ++k)
        {
            // The floats must match exactly, so the propagator has to do the same arithmetic and
            // reach the bins in the same order as the plain rule.
            ASSERT_EQ (data.phaseRe[static_cast<std::size_t> (k)], expected.phaseRe[static_cast<std::size_t> (k)]) << "trial " << trial << " bin " << k;
            ASSERT_EQ (data.phaseIm[static_cast<std::size_t> (k)], expected.phaseIm[static_cast<std::size_t> (k)]) << "trial " << trial << " bin " << k;
        }
    }
}

TEST (PhasePropagatorTest, NoiseIsRandomisedOnlyWhenSlowedDownAndNotOnTonalPeaks)
{
    constexpr int bins = 129;
    std::mt19937 random (99);
    std::uniform_real_distribution<float> level (0.5f, 1.0f);
    FrameData data (bins);
    for (auto& p : data.power)
        p = level (random);
    data.power[40] = 1000.0f; // a tonal peak
    std::vector<float> mask (bins);

    PhasePropagator propagator;
    propagator.prepare (bins);

    PhasePropagator::Noise noise;
    noise.hop = 256;
    // 129 bins at 187.5 Hz each fit a 256-point FFT at 48000 Hz.
    noise.binHz = 187.5;
    noise.mask = mask.data();

    // One hop per hop (stretch 1): nothing changes.
    noise.centre = 10256;
    // The centre has moved by exactly one hop since lastCentre, which is stretch 1.
    noise.lastCentre = 10000;
    propagator.randomiseNoise (data.frame(), noise);
    for (int k = 0; k < bins; ++k)
        ASSERT_EQ (data.phaseRe[static_cast<std::size_t> (k)], 1.0f);

    // Stretch 2: noise bins turn, the tonal peak and its neighbours keep their phases; the
    // same centre gives the same angles.
    noise.centre = 10128;
    // 128 source samples per 256-sample hop make stretch 2.
    propagator.randomiseNoise (data.frame(), noise);
    int turned = 0;
    for (int k = 0; k < bins; ++k)
        if (std::abs (data.angle (k)) > 1e-6f)
            ++turned;
    EXPECT_GT (turned, bins / 2);
    // The peak and the two bins on each side of it keep zero phase.
    for (int k = 38; k <= 42; ++k)
        EXPECT_EQ (data.angle (k), 0.0f) << "bin " << k;

    // A fresh frame with the same powers and centre gets the same angles, even though the
    // propagator has run before.
    FrameData again (bins);
    again.power = data.power;
    propagator.randomiseNoise (again.frame(), noise);
    EXPECT_EQ (again.phaseIm, data.phaseIm);

    // Below noiseFromHz nothing turns; one octave above, everything that may turn does.
    FrameData high (bins);
    high.power = data.power;
    noise.noiseFromHz = 6000.0;
    propagator.randomiseNoise (high.frame(), noise);
    // 6000 / 187.5 = 32, so bins 0 to 32 stay still.
    for (int k = 0; k * noise.binHz <= 6000.0; ++k)
        EXPECT_EQ (high.angle (k), 0.0f) << "bin " << k;
}
} // namespace
