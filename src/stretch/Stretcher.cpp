/*
 * Renders a stereo source at a signed playback ratio by one of two paths: plain cubic-interpolated
 * varispeed near ±1, or the Engine further off, with each switch between them crossfaded. render
 * cuts the output into blocks no longer than the prepared largest block and hands each one to
 * State::renderBlock. renderBlock picks the path through choosePath, renders it, mixes in the
 * outgoing path while a crossfade runs, records the output in a history ring and advances
 * position. Leaving the Engine moves position by findSpliceOffset, which gathers source around the
 * position and asks findBestSplice for the window that best matches that history. prepare must run
 * before setSource can give the engine a source; setSource and seek both reset the path choice,
 * the crossfade and the history.
 */
#include "stretch/Stretcher.h"

#include "stretch/Engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zarn
{
namespace
{
// 64-bit FNV-1a start value and multiplier; fingerprintSamples returns the start value unchanged
// for an empty source.
constexpr std::uint64_t fnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t fnvPrime = 0x100000001b3ULL;

// Mode name handed to createEngine in prepare.
constexpr const char* offlineMode = "q17";
constexpr double silentHistoryEnergy = 1.0e-9; // below this the recent output counts as silence
// A window at or below this energy scores 0, so with the history energy held above
// silentHistoryEnergy the square root in spliceScore is never of zero.
constexpr double silentWindowEnergy = 1.0e-12;
constexpr double nearBestScore = 0.98; // a splice this close to the best counts as good as the best
// When the best score falls below this, findBestSplice gives no jump at all.
constexpr double smallestUsefulScore = 0.5;

// Folds each float's whole 32-bit pattern into the hash with one xor and one multiply, a word at a
// time rather than byte by byte. As a result 0.0 and -0.0 hash differently. The memcpy reads the
// bits without breaking aliasing rules.
std::uint64_t hashSamples (std::uint64_t hash, const float* samples, std::int64_t length) noexcept
{
    for (std::int64_t i = 0; i < length; ++i)
    {
        std::uint32_t bits = 0;
        std::memcpy (&bits, samples + i, sizeof (bits));
        hash = (hash ^ bits) * fnvPrime;
    }
    return hash;
}

/** Normalised correlation of window j of the search buffer with the history. */
double spliceScore (const float* history, int historySize, double historyEnergy, const float* search, int radius, int j) noexcept
{
    // Window j starts radius + j into the buffer, so j = -radius starts at index 0, and j =
    // +radius ends on the buffer's last sample when the buffer holds historySize + 2 × radius
    // samples.
    const float* window = search + radius + j;
    double cross = 0.0;
    double windowEnergy = 0.0;
    for (int i = 0; i < historySize; ++i)
    {
        cross += static_cast<double> (window[i]) * history[i];
        windowEnergy += static_cast<double> (window[i]) * window[i];
    }
    // The score lies in -1..1 and ignores loudness: a window equal to twice the history scores 1,
    // and its negation scores -1.
    return windowEnergy <= silentWindowEnergy ? 0.0 : cross / std::sqrt (historyEnergy * windowEnergy);
}
} // namespace

// A null left or a non-positive length returns the start value unhashed. Otherwise left is hashed
// first and right continues the same hash, falling back to left, so a mono source hashes its one
// channel twice.
std::uint64_t fingerprintSamples (const float* left, const float* right, std::int64_t length) noexcept
{
    if (left == nullptr || length <= 0)
        return fnvOffsetBasis;

    const auto hash = hashSamples (fnvOffsetBasis, left, length);
    return hashSamples (hash, right != nullptr ? right : left, length);
}

int findBestSplice (const float* history, int historySize, const float* search, int radius) noexcept
{
    // The energy is summed before the size check; with historySize <= 0 the loop does nothing and
    // the energy stays 0.
    double energy = 0.0;
    for (int i = 0; i < historySize; ++i)
        energy += static_cast<double> (history[i]) * history[i];
    // A silent history has nothing to match, so there is no jump.
    if (historySize <= 0 || energy < silentHistoryEnergy)
        return 0;

    // Starts below the lowest possible score of -1, so the first window always sets best.
    double best = -2.0;
    // The first pass finds the best score over all 2 × radius + 1 windows.
    for (int j = -radius; j <= radius; ++j)
        best = std::max (best, spliceScore (history, historySize, energy, search, radius, j));
    // Weak matches, including a negative best, give no jump.
    if (best < smallestUsefulScore)
        return 0;

    // Nearest first, and backwards before forwards: the smallest jump that sounds as good.
    const double target = nearBestScore * best;
    // The second pass tests -j before +j at each distance. For example, with 1.0 at -2 and 0.99 at
    // +1, the target is 0.98 and +1 wins because distance 1 is tried before distance 2.
    for (int j = 0; j <= radius; ++j)
    {
        if (spliceScore (history, historySize, energy, search, radius, -j) >= target)
            return -j;
        if (spliceScore (history, historySize, energy, search, radius, j) >= target)
            return j;
    }
    return 0;
}

//==============================================================================
struct Stretcher::State
{
    std::unique_ptr<Engine> engine;
    // Onset analysis of the current source, handed out for later setSource calls; it is nullptr
    // while there is no engine.
    std::shared_ptr<const Analysis> analysis;
    double sampleRate = 48000.0;
    int channels = 2;
    int largestBlock = 0;
    // Borrowed source channels; right equals left for a mono source.
    const float* left = nullptr;
    const float* right = nullptr;
    std::int64_t length = 0;
    bool looping = false;
    // Source position of the next output sample. It is fractional under varispeed and kept within
    // 0..length by wrap when looping.
    double position = 0.0;
    bool vocoderOn = false;
    bool started = false;
    // Sign the engine was last engaged with: +1 forwards, -1 backwards.
    int direction = 1;
    // Output samples still to crossfade; 0 means no switch is in progress.
    int crossfadeLeft = 0;
    int crossfadeLength = 1;
    // Read position of plain playback while it fades out under an incoming Engine.
    double fadePosition = 0.0;
    // fadeLeft and fadeRight hold one chunk of the outgoing path; monoRight receives the right
    // output that render discards for mono.
    std::vector<float> fadeLeft, fadeRight, monoRight;
    std::vector<float> history;        // ring of the last outputs, left + right
    std::vector<float> orderedHistory; // the ring oldest first, for the splice search
    std::vector<float> searchBuffer;
    // Samples written to history since the last reset. With n the ring size, historyCount % n is
    // the next slot, which is also the oldest entry once the ring is full.
    std::int64_t historyCount = 0;

    [[nodiscard]] double wrap (double p) const noexcept
    {
        // Unlooped positions are returned as they are, even outside the source.
        if (! looping || length <= 0)
            return p;

        const auto span = static_cast<double> (length);
        p = std::fmod (p, span);
        if (p < 0.0)
            p += span;
        // A tiny negative fmod result plus span can round to span itself, so that case maps to 0.
        return p < span ? p : 0.0;
    }

    [[nodiscard]] float sampleAt (const float* channel, std::int64_t k) const noexcept
    {
        // The double modulo brings negative indices into range: k = -1 with length 100 reads
        // sample 99. Unlooped reads outside the source are silence.
        if (looping)
            k = ((k % length) + length) % length;
        else if (k < 0 || k >= length)
            return 0.0f;
        return channel[k];
    }

    void engage (int s) noexcept
    {
        engine->setReversed (s < 0);
        // A reversed engine counts from the end, so its start is the mirror of position: position
        // 10 in a 100-sample source becomes 89.
        engine->reset (s < 0 ? static_cast<double> (length) - 1.0 - position : position);
        direction = s;
    }

    /** Catmull-Rom through the four samples around each read position. */
    void renderVarispeed (float* outLeft, float* outRight, int n, double start, double rate) const noexcept
    {
        for (int i = 0; i < n; ++i)
        {
            // rate is signed, so -1 reads backwards.
            const double p = start + i * rate;
            const double floorP = std::floor (p);
            const auto k = static_cast<std::int64_t> (floorP);
            const double t = p - floorP;

            // Only when all four neighbours k-1..k+2 lie inside the source are they read directly;
            // otherwise sampleAt wraps them or silences them.
            const bool inside = k >= 1 && k + 2 < length; // the common case: no wrapping
            const auto cubic = [&] (const float* x)
            {
                const double xm1 = inside ? x[k - 1] : sampleAt (x, k - 1);
                const double x0 = inside ? x[k] : sampleAt (x, k);
                const double x1 = inside ? x[k + 1] : sampleAt (x, k + 1);
                const double x2 = inside ? x[k + 2] : sampleAt (x, k + 2);
                // Catmull-Rom polynomial in t. At t = 0 it gives x0 and at t = 1 it gives x1, with
                // slopes taken from the neighbours on either side.
                return static_cast<float> (x0 + 0.5 * t * (x1 - xm1)
                                           + t * t * (xm1 - 2.5 * x0 + 2.0 * x1 - 0.5 * x2)
                                           + t * t * t * (1.5 * (x0 - x1) + 0.5 * (x2 - xm1)));
            };
            outLeft[i] = cubic (left);
            outRight[i] = cubic (right);
        }
    }

    int findSpliceOffset (int s) noexcept
    {
        const auto n = static_cast<int> (history.size());
        // prepare sized searchBuffer as history + 2 × radius, so this recovers radius.
        const auto radius = static_cast<int> ((searchBuffer.size() - history.size()) / 2);
        // No splice is searched until the ring has filled once since the last reset.
        if (historyCount < n)
            return 0;

        // Window j then covers the n source positions that end just before position + s × j.
        const auto base = static_cast<std::int64_t> (std::llround (position)) - s * static_cast<std::int64_t> (n + radius);
        for (std::size_t i = 0; i < searchBuffer.size(); ++i)
        {
            const auto p = base + s * static_cast<std::int64_t> (i);
            // Channels are summed to match the history, which stores left + right.
            searchBuffer[i] = sampleAt (left, p) + sampleAt (right, p);
        }

        // The ring is full here, so the next slot to overwrite holds the oldest sample.
        const auto oldest = static_cast<std::size_t> (historyCount % n);
        for (std::size_t i = 0; i < history.size(); ++i)
            orderedHistory[i] = history[(oldest + i) % history.size()];

        // The window offset counts in the search direction; multiplying by s turns it into a
        // signed source offset.
        return s * findBestSplice (orderedHistory.data(), n, searchBuffer.data(), radius);
    }

    void choosePath (double magnitude, int s) noexcept
    {
        const double deviation = std::abs (magnitude - 1.0);
        // Hysteresis: once the Engine is on, the lower release deviation decides; otherwise the
        // engage deviation does. A magnitude of 1.0028 keeps the Engine on but does not turn it
        // on.
        const double threshold = vocoderOn && started ? releaseDeviation : engageDeviation;

        // The first block after a reset picks its path outright, with no crossfade and no splice.
        if (! started)
        {
            vocoderOn = deviation > threshold;
            started = true;
            if (vocoderOn)
                engage (s);
            return;
        }

        // No change of path while a crossfade runs.
        const bool wanted = crossfadeLeft < 1 ? deviation > threshold : vocoderOn;
        if (wanted != vocoderOn)
        {
            vocoderOn = wanted;
            if (wanted)
            {
                engage (s);
                // Plain playback continues from this point under the fade while the engine starts
                // at the same point.
                fadePosition = position;
            }
            else
            {
                // Plain playback jumps to the splice that best continues the recent output, while
                // the Engine keeps running into the fade buffers.
                position = wrap (position + findSpliceOffset (s));
            }
            // Both kinds of switch start a full-length crossfade.
            crossfadeLeft = crossfadeLength;
        }
        else if (wanted && s != direction)
        {
            engage (s); // a turn inside the vocoder path is not crossfaded
            crossfadeLeft = 0;
        }
    }

    void renderBlock (float* outLeft, float* outRight, int n, double ratio) noexcept
    {
        // Magnitude is held within smallestRatio..largestRatio; for example, a ratio of -40 plays
        // backwards at magnitude 20.
        const double magnitude = std::isnan (ratio) ? 1.0 : std::clamp (std::abs (ratio), smallestRatio, largestRatio);
        // A ratio of 0 or NaN counts as forwards.
        const int s = ratio < 0.0 ? -1 : 1;
        choosePath (magnitude, s);

        for (int done = 0; done < n;)
        {
            // A chunk ends where the crossfade ends, so the rest of the block renders without fade
            // work. A crossfade longer than the remaining block keeps it as one chunk.
            const int chunk = crossfadeLeft > 0 && n - done >= crossfadeLeft ? crossfadeLeft : n - done;
            float* l = outLeft + done;
            float* r = outRight + done;

            if (vocoderOn)
                engine->process (l, r, chunk, magnitude, magnitude);
            else
                renderVarispeed (l, r, chunk, position, magnitude * s);

            if (crossfadeLeft > 0)
            {
                // The outgoing path: plain playback at exactly ±1 when the vocoder came in,
                // the vocoder itself when it went out.
                if (vocoderOn)
                {
                    renderVarispeed (fadeLeft.data(), fadeRight.data(), chunk, fadePosition, s);
                    // The outgoing plain path advances at exactly ±1, whatever the ratio.
                    fadePosition = wrap (fadePosition + chunk * s);
                }
                else
                {
                    engine->process (fadeLeft.data(), fadeRight.data(), chunk, magnitude, magnitude);
                }

                const double denominator = crossfadeLength + 1.0;
                for (int i = 0; i < chunk; ++i)
                {
                    // The outgoing weight falls linearly across the whole fade, including across
                    // chunks, and never reaches 1 or 0. With a 480-sample fade, the first sample
                    // is 480/481 outgoing and the last is 1/481.
                    const auto weight = static_cast<float> ((crossfadeLeft - i) / denominator);
                    l[i] += (fadeLeft[static_cast<std::size_t> (i)] - l[i]) * weight;
                    r[i] += (fadeRight[static_cast<std::size_t> (i)] - r[i]) * weight;
                }
                crossfadeLeft -= chunk;
            }

            // Every output sample, crossfaded or not, enters the ring as left + right.
            for (int i = 0; i < chunk; ++i)
                history[static_cast<std::size_t> (historyCount++ % static_cast<std::int64_t> (history.size()))] = l[i] + r[i];

            // Position advances at the signed ratio on either path, so it always tracks where
            // plain playback would be.
            position = wrap (position + chunk * magnitude * s);
            done += chunk;
        }
    }
};

//==============================================================================
Stretcher::Stretcher()
    : state (std::make_unique<State>())
{
}

Stretcher::~Stretcher() = default;

void Stretcher::prepare (double sampleRate, int channels, int largestBlock)
{
    // A throw from createEngine or engine->prepare happens before the state is touched.
    auto engine = createEngine (offlineMode);
    engine->prepare (sampleRate, std::max (1, largestBlock));

    auto& s = *state;
    s.engine = std::move (engine);
    s.sampleRate = sampleRate;
    s.channels = channels;
    s.largestBlock = std::max (1, largestBlock);
    // At 48 kHz this gives 480 samples. The minimum of 1 keeps the crossfade denominator and the
    // chunking nonzero.
    s.crossfadeLength = static_cast<int> (std::max<long long> (1, std::llround (sampleRate * crossfadeSeconds)));

    const auto block = static_cast<std::size_t> (s.largestBlock);
    // At least one sample, so the ring's modulo never divides by zero.
    const auto historySize = static_cast<std::size_t> (std::max (1, static_cast<int> (sampleRate * historySeconds)));
    // Radius truncates where crossfadeLength rounds; at 44.1 kHz both give 441.
    const auto radius = static_cast<std::size_t> (sampleRate * crossfadeSeconds);
    s.fadeLeft.assign (block, 0.0f);
    s.fadeRight.assign (block, 0.0f);
    s.monoRight.assign (block, 0.0f);
    s.history.assign (historySize, 0.0f);
    s.orderedHistory.assign (historySize, 0.0f);
    s.searchBuffer.assign (historySize + 2 * radius, 0.0f);

    // The source is forgotten, and the next render chooses its path afresh.
    s.analysis.reset();
    s.left = s.right = nullptr;
    s.length = 0;
    s.started = false;
    s.vocoderOn = false;
    s.crossfadeLeft = 0;
    s.historyCount = 0;
}

void Stretcher::setSource (const float* left, const float* right, std::int64_t length, bool looping, std::shared_ptr<const Analysis> cached)
{
    auto& s = *state;
    s.left = left;
    // A mono setup or a missing right channel reads left as right.
    s.right = s.channels < 2 || right == nullptr ? left : right;
    // A null left makes the source empty, whatever length says.
    s.length = left != nullptr ? std::max<std::int64_t> (0, length) : 0;
    s.looping = looping;

    const auto fingerprint = fingerprintSamples (s.left, s.right, s.length);
    if (s.engine != nullptr)
    {
        // Reuse needs every identifying field to match, and the fingerprint is taken from the
        // samples just installed.
        const bool reuse = cached != nullptr && cached->length == s.length && cached->looping == looping
                           && cached->sampleRate == s.sampleRate && cached->fingerprint == fingerprint;
        if (reuse)
            s.engine->loadAnalysis (cached->onsets);
        s.engine->setSource (s.left, s.right, s.length, looping);

        if (reuse)
            s.analysis = std::move (cached);
        else
            s.analysis = std::make_shared<const Analysis> (Analysis { s.sampleRate, s.length, looping, fingerprint, s.engine->analysis() });
    }
    else
    {
        s.analysis.reset();
    }

    // A new source always starts at 0, with a fresh path choice and an empty history.
    s.position = 0.0;
    s.started = false;
    s.crossfadeLeft = 0;
    s.historyCount = 0;
}

void Stretcher::seek (double position) noexcept
{
    auto& s = *state;
    // A non-finite position keeps the old one, but the reset below still happens.
    if (std::isfinite (position))
        s.position = s.wrap (position);
    s.started = false;
    s.crossfadeLeft = 0;
    s.historyCount = 0;
}

std::shared_ptr<const Analysis> Stretcher::analysis() const noexcept
{
    return state->analysis;
}

double Stretcher::position() const noexcept
{
    return state->position;
}

bool Stretcher::isEngaged() const noexcept
{
    return state->crossfadeLeft > 0;
}

bool Stretcher::isVocoderPath() const noexcept
{
    return state->vocoderOn;
}

void Stretcher::render (float* left, float* right, int n, double ratio) noexcept
{
    auto& s = *state;
    // With mono output or no right buffer, the right channel is rendered into monoRight and
    // dropped.
    const bool stereo = s.channels >= 2 && right != nullptr;
    if (n <= 0 || left == nullptr)
        return;

    // Without an engine or a source, only silence is written.
    if (s.engine == nullptr || s.length <= 0)
    {
        std::fill (left, left + n, 0.0f);
        if (stereo)
            std::fill (right, right + n, 0.0f);
        return;
    }

    for (int done = 0; done < n;)
    {
        // Pieces are cut to largestBlock, the size of the fade buffers and monoRight. For example,
        // n = 1000 with a largest block of 512 renders 512 and then 488.
        const int count = std::min (n - done, s.largestBlock);
        // Each piece runs choosePath again with the same ratio.
        s.renderBlock (left + done, stereo ? right + done : s.monoRight.data(), count, ratio);
        done += count;
    }
}
} // namespace zarn
