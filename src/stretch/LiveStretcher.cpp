/*
 * Time-stretches a live stream. push appends each block to a bounded history and records its rate
 * as a rate point that ends at the input total. pull drives the q10live engine over that history
 * in chunks, each at the first pending point's rate, while the engine's time map asks
 * State::mapTime for each frame's source time. prepare must come first and rebuilds the engine and
 * buffers together; prime can seed up to one second of earlier audio, and markEndOfInput lets pull
 * stop waiting for input.
 */
#include "stretch/LiveStretcher.h"

#include "stretch/Engine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace zarn
{
namespace
{
constexpr const char* liveMode = "q10live";
constexpr double smallestRate = 0.05;
constexpr double largestRate = 20.0;
constexpr int historyBlocks = 8;        // the history holds at least this many largest blocks
constexpr int stepwiseShrinkLimit = 64; // chunks this short shrink by one sample, longer ones by half

// A NaN or infinite rate plays at 1; otherwise the magnitude is clamped, so -3 gives 3 and 0 gives
// 0.05.
double sanitiseRate (double rate) noexcept
{
    return std::isfinite (rate) ? std::clamp (std::abs (rate), smallestRate, largestRate) : 1.0;
}
} // namespace

struct LiveStretcher::State
{
    std::unique_ptr<Engine> engine;
    double sampleRate = 48000.0;
    int channels = 2;
    int largestBlock = 0;
    std::vector<float> historyLeft, historyRight; // element 0 stands at rangeStart
    std::vector<float> monoRight;
    std::int64_t capacity = 0;
    // Input index of element 0; it is negative while primed samples sit before the first pushed
    // sample, which is source time 0.
    std::int64_t rangeStart = 0;
    std::int64_t filled = 0;
    std::int64_t inputTotal = 0;
    double anchor = 0.0; // source time of the next output sample
    // Pending points, in ascending end order; each plays source time up to its end at its own
    // rate.
    std::array<RatePoint, maxRatePoints> ratePoints {};
    int ratePointCount = 0;
    bool endOfInput = false;

    static double mapTimeCallback (void* context, double outputOffset)
    {
        return static_cast<const State*> (context)->mapTime (outputOffset);
    }

    // Each point covers (end - a) / rate output samples starting from a, and the last one extends
    // beyond its end. E.g. anchor 0 with points {100, 2} and {300, 0.5}: offset 60 passes the
    // first span of 50 and maps to 100 + 10 × 0.5 = 105.
    [[nodiscard]] double mapTime (double x) const noexcept
    {
        double a = anchor;
        if (x <= 0.0 || ratePointCount == 0)
            return a + x;

        for (int i = 0; i < ratePointCount; ++i)
        {
            const auto& point = ratePoints[static_cast<std::size_t> (i)];
            const double span = (static_cast<double> (point.end) - a) / point.rate;
            if (span <= 0.0)
                continue;
            if (x <= span || i == ratePointCount - 1)
                return a + x * point.rate;
            x -= span;
            a = static_cast<double> (point.end);
        }
        // Reached only when the anchor has passed every point; the last rate then applies from the
        // anchor onward.
        return a + x * ratePoints[static_cast<std::size_t> (ratePointCount - 1)].rate;
    }

    void dropPlayedPoints() noexcept
    {
        int played = 0;
        while (played < ratePointCount && static_cast<double> (ratePoints[static_cast<std::size_t> (played)].end) <= anchor)
            ++played;
        if (played == 0)
            return;

        std::copy (ratePoints.begin() + played, ratePoints.begin() + ratePointCount, ratePoints.begin());
        ratePointCount -= played;
    }

    /** Whether the input so far reaches far enough for chunk more output samples. */
    [[nodiscard]] bool inputCovers (int chunk) const noexcept
    {
        // E.g. look-ahead 1000, no points and anchor 0: a chunk of 256 needs 1000 + 1256 = 2256
        // samples of input.
        const double look = engine->inputLatencyFor (0, 0.0);
        return look + mapTime (chunk + look) <= static_cast<double> (inputTotal);
    }

    void restartEngine (std::int64_t primed)
    {
        // Element 0 of the primed history stands at -primed, so reset(0) centres the output on the
        // first pushed sample.
        engine->setSource (historyLeft.data(), historyRight.data(), primed, false);
        engine->setRange (-primed, primed);
        engine->reset (0.0);
    }
};

LiveStretcher::LiveStretcher()
    : state (std::make_unique<State>())
{
}

LiveStretcher::~LiveStretcher() = default;

void LiveStretcher::prepare (double sampleRate, int channels, int largestBlock)
{
    auto& s = *state;
    largestBlock = std::max (1, largestBlock);
    // Whatever historySeconds gives, the history never holds fewer than eight largest blocks.
    const auto capacity = std::max ({ static_cast<std::int64_t> (std::ceil (sampleRate * historySeconds)),
                                      smallestCapacity,
                                      static_cast<std::int64_t> (historyBlocks) * largestBlock });

    // q10live is in the mode table, so this engine is never nullptr.
    auto engine = createEngine (liveMode);
    engine->prepare (sampleRate, largestBlock);
    std::vector<float> left (static_cast<std::size_t> (capacity));
    std::vector<float> right (static_cast<std::size_t> (capacity));
    std::vector<float> mono (static_cast<std::size_t> (largestBlock));

    // Nothing below allocates: the stretcher changes only once everything could be had.
    s.engine = std::move (engine);
    // State sits behind a unique_ptr, so this context address stays valid while the stretcher
    // lives.
    s.engine->setTimeMap (&State::mapTimeCallback, &s);
    s.sampleRate = sampleRate;
    s.channels = channels;
    s.largestBlock = largestBlock;
    s.capacity = capacity;
    s.historyLeft.swap (left);
    s.historyRight.swap (right);
    s.monoRight.swap (mono);
    s.ratePointCount = 0;
    s.endOfInput = false;
    s.rangeStart = 0;
    s.filled = 0;
    s.inputTotal = 0;
    s.anchor = 0.0;
    s.restartEngine (0);
}

void LiveStretcher::prime (const float* left, const float* right, std::int64_t count)
{
    auto& s = *state;
    if (s.engine == nullptr)
        return;

    std::fill (s.historyLeft.begin(), s.historyLeft.end(), 0.0f);
    std::fill (s.historyRight.begin(), s.historyRight.end(), 0.0f);

    // At most one second of what came before.
    std::int64_t primed = 0;
    if (left != nullptr && count > 0)
    {
        // E.g. at 44100 Hz with count 100000, input 55900..99999 becomes history 0..44099.
        primed = std::min ({ static_cast<std::int64_t> (std::llround (s.sampleRate)), count, s.capacity });
        if (s.channels < 2 || right == nullptr)
            right = left;
        std::copy (left + (count - primed), left + count, s.historyLeft.begin());
        std::copy (right + (count - primed), right + count, s.historyRight.begin());
    }

    s.rangeStart = -primed;
    s.filled = primed;
    s.ratePointCount = 0;
    s.endOfInput = false;
    s.inputTotal = 0;
    s.anchor = 0.0;
    s.restartEngine (primed);
}

int LiveStretcher::latency() const noexcept
{
    const auto& s = *state;
    return s.engine != nullptr ? static_cast<int> (std::ceil (s.engine->inputLatencyFor (1, 1.0))) : 0;
}

void LiveStretcher::push (const float* left, const float* right, int n, double rate) noexcept
{
    auto& s = *state;
    // Input beyond largestBlock is ignored, so the single shift below always frees enough room.
    const int k = std::min (n, s.largestBlock);
    if (k <= 0 || s.engine == nullptr || left == nullptr)
        return;

    if (s.filled + k > s.capacity)
    {
        // Drop what the vocoder can no longer read, and at least what makes room.
        const std::int64_t need = s.filled + k - s.capacity;
        // History before floor(anchor) minus the engine's latency is no longer read, so it is
        // dropped as well; e.g. rangeStart 0, anchor 5000.7 and latency 2048 drop 2952 samples.
        const std::int64_t unreadable = static_cast<std::int64_t> (std::floor (s.anchor))
                                        - static_cast<std::int64_t> (s.engine->latency()) - s.rangeStart;
        const std::int64_t dropped = std::min (s.filled, std::max ({ std::int64_t { 0 }, need, unreadable }));
        const auto kept = static_cast<std::size_t> (s.filled - dropped);
        std::memmove (s.historyLeft.data(), s.historyLeft.data() + dropped, kept * sizeof (float));
        std::memmove (s.historyRight.data(), s.historyRight.data() + dropped, kept * sizeof (float));
        s.rangeStart += dropped;
        s.filled -= dropped;
    }

    if (s.channels < 2 || right == nullptr)
        right = left;
    std::copy (left, left + k, s.historyLeft.begin() + s.filled);
    std::copy (right, right + k, s.historyRight.begin() + s.filled);
    s.filled += k;
    s.inputTotal += k;

    // A new rate opens a point; the same rate, or a new one with every point in use, extends the last.
    const double r = sanitiseRate (rate);
    auto* last = s.ratePointCount > 0 ? &s.ratePoints[static_cast<std::size_t> (s.ratePointCount - 1)] : nullptr;
    // E.g. three pushes of 512 at rates 1, 1 and 2 leave the points {1024, 1} and {1536, 2}.
    if (last == nullptr || (last->rate != r && s.ratePointCount < maxRatePoints))
        s.ratePoints[static_cast<std::size_t> (s.ratePointCount++)] = { s.inputTotal, r };
    else
        last->end = s.inputTotal;

    s.engine->setRange (s.rangeStart, s.filled);
}

int LiveStretcher::pull (float* left, float* right, double* times, int n) noexcept
{
    auto& s = *state;
    if (s.engine == nullptr || left == nullptr)
        return 0;

    // In mono the engine's right output goes to a scratch buffer and is discarded.
    const bool stereo = s.channels >= 2 && right != nullptr;
    int produced = 0;
    while (produced < n)
    {
        // With no pending point there is no rate, so pull returns short.
        s.dropPlayedPoints();
        if (s.ratePointCount == 0)
            break;

        // A chunk never runs past the first point.
        const auto& first = s.ratePoints[0];
        const double r0 = first.rate;
        // E.g. end 1000, anchor 900.5 and rate 2 give ceil(49.75) = 50 outputs; at least one
        // sample is made, even past the end.
        const double toEnd = std::ceil ((static_cast<double> (first.end) - s.anchor) / r0);
        int chunk = static_cast<int> (std::min<double> ({ static_cast<double> (n - produced), static_cast<double> (s.largestBlock), std::max (1.0, toEnd) }));

        if (! s.endOfInput)
        {
            // Shrinks the chunk until the received input covers it, e.g. 256 → 128 → 64 → 63;
            // reaching 0 ends this pull with what was already made.
            while (chunk > 0 && ! s.inputCovers (chunk))
                chunk = chunk <= stepwiseShrinkLimit ? chunk - 1 : chunk / 2;
            if (chunk == 0)
                break;
        }

        // Both rates are r0, so a rate change takes effect only between chunks.
        s.engine->process (left + produced, stereo ? right + produced : s.monoRight.data(), chunk, r0, r0);
        if (times != nullptr)
            for (int i = 0; i < chunk; ++i)
                times[produced + i] = s.anchor + i * r0;

        s.anchor += r0 * chunk;
        produced += chunk;
    }
    return produced;
}

void LiveStretcher::markEndOfInput() noexcept
{
    // pull then skips the coverage check and drains up to the last point; prepare or prime clears
    // the flag.
    state->endOfInput = true;
}

double LiveStretcher::mapTime (double outputOffset) const noexcept
{
    return state->mapTime (outputOffset);
}

std::int64_t LiveStretcher::capacity() const noexcept
{
    return state->capacity;
}

std::int64_t LiveStretcher::inputTotal() const noexcept
{
    return state->inputTotal;
}

double LiveStretcher::anchor() const noexcept
{
    return state->anchor;
}

int LiveStretcher::ratePointCount() const noexcept
{
    return state->ratePointCount;
}

RatePoint LiveStretcher::ratePoint (int index) const noexcept
{
    const auto& s = *state;
    return index >= 0 && index < s.ratePointCount ? s.ratePoints[static_cast<std::size_t> (index)] : RatePoint {};
}
} // namespace zarn
