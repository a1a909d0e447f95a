/*
 * Renders time-stretched stereo audio with a phase vocoder that works in several frequency bands,
 * each with its own frame length. process averages the rate and cuts long calls into chunks.
 * processChunk asks each band, in the order of bandStates, to make frames until its output queue
 * holds the chunk, then sums the queues. makeFrame finds the frame's source time (from position,
 * the time map and the onset warp), analyses it, measures the phase advance and has the band's
 * PhasePropagator turn the phases, optionally locked to the lower band's history. synthesise then
 * overlap-adds the result. prepare must run before setSource, because onset detection uses the
 * sample rate, and reset sets the start-up counters.
 */
#include "stretch/PvEngine.h"

#include "stretch/OnsetDetector.h"
#include "stretch/OnsetWarp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace zarn
{
namespace
{
constexpr double doubleFftAbove = 66000.0;     // sample rates above this use frames twice as long …
constexpr double quadrupleFftAbove = 132000.0; // … and above this four times as long
// makeFrame picks a row with frameNumber & (historyRows - 1), so this must stay a power of two.
constexpr int historyRows = 16;                // phase rotations kept for the next band's lock
constexpr int trimMargin = 2;                  // bins kept beyond a band's crossover weight
constexpr float squaredHannOverlap = 1.5f;     // Hann² at a quarter-frame hop sums to 1.5
// A measured advance whose magnitude is at or below this is treated as unusable and replaced by no
// rotation.
constexpr float tinyAdvance = 1e-30f;
// process clamps the rate's magnitude into [smallestRate, largestRate]; inputLatencyFor also uses
// largestRate for a non-finite ratio.
constexpr double smallestRate = 0.05;
constexpr double largestRate = 20.0;
constexpr double farthestPosition = 4.0e18; // keeps frame centres inside 64-bit integers
constexpr double fadeBeforeOnsetSeconds = 0.02;
constexpr double rampedFadeAfterOnsetSeconds = 0.01;
constexpr double plainFadeAfterOnsetSeconds = 0.03;

/** 0 below c/√2, 1 above c·√2, a raised cosine over the octave in log frequency between. */
double crossoverRise (double frequency, double crossover) noexcept
{
    // This check keeps log2 away from zero and negative frequencies; DC gets no rise.
    if (frequency <= 0.0)
        return 0.0;
    // x is 0 at c/√2 and 1 at c·√2. For example, f = c gives x = 0.5 and a rise of 0.5 −
    // 0.5·cos(π/2) = 0.5.
    const double x = std::log2 (frequency / crossover) + 0.5;
    if (x <= 0.0)
        return 0.0;
    if (x >= 1.0)
        return 1.0;
    return 0.5 - 0.5 * std::cos (M_PI * x);
}

double sanitiseRate (double rate) noexcept
{
    // Only NaN is replaced, by normal speed. Infinities pass through to the clamp in process.
    return std::isnan (rate) ? 1.0 : rate;
}

constexpr std::uint32_t exponentMask = 0x7f800000u;
constexpr std::uint32_t nextExponent = 0x00800000u;
constexpr std::uint32_t signBit = 0x80000000u;

/** The exponent field of a float; adding nextExponent carries into the sign bit exactly when
    the value is infinite or NaN. */
inline std::uint32_t exponentBits (float x) noexcept
{
    std::uint32_t bits = 0;
    std::memcpy (&bits, &x, sizeof (bits));
    // For a finite value the field is at most 0x7f000000, so adding nextExponent stays below the
    // sign bit. 0x7f800000 (infinity or NaN) carries into it.
    return bits & exponentMask;
}

std::int64_t wrapIndex (std::int64_t i, std::int64_t count) noexcept
{
    // In C++ % keeps the sign of i, so negatives are shifted up. For example, i = −3 with count 10
    // gives 7. count must be positive.
    const std::int64_t r = i % count;
    return r < 0 ? r + count : r;
}

/** Ascending, finite, duplicate-free. */
std::vector<double> cleanOnsetList (std::vector<double> list)
{
    // Non-finite values are removed first because a NaN would break the ordering that sort and
    // unique rely on.
    list.erase (std::remove_if (list.begin(), list.end(), [] (double x)
                                { return ! std::isfinite (x); }),
                list.end());
    std::sort (list.begin(), list.end());
    list.erase (std::unique (list.begin(), list.end()), list.end());
    return list;
}
} // namespace

// Per-band state. The four fields at the top are rewritten by each makeFrame call for the frame
// being built.
struct PvEngine::BandState
{
    bool farFromOnset = false;
    double noiseFromHz = 0.0;
    bool inResetWindow = false;
    double onsetAnchor = 0.0;

    int fftLength = 0;
    int hop = 0;
    int bins = 0;
    double binHz = 0.0;
    int firstBin = 0;
    int lastBin = 0;

    // lower is the preceding band in bandStates, or nullptr for the first band. Its lock range
    // covers the crossover octave around this band's lowHz.
    BandState* lower = nullptr;
    int lockFirstBin = 0;
    int lockLastBin = -1;

    // A ring of the last historyRows phase rotations, one row of `bins` per frame. historyTime
    // holds each row's output time, hop × frameNumber, and −1 while the row is empty.
    AlignedBuffer<float> historyRe; // historyRows × bins
    AlignedBuffer<float> historyIm;
    std::array<std::int64_t, historyRows> historyTime {};

    std::unique_ptr<RealFft> fft;
    AlignedBuffer<float> window;          // periodic Hann
    AlignedBuffer<float> synthesisWindow; // window / 1.5 / N (the inverse transform is unscaled)
    AlignedBuffer<float> weight;          // crossover weight per bin

    AlignedBuffer<float> frame;       // windowed, zero-phase analysis frame
    AlignedBuffer<float> readScratch; // source samples when they cannot be read in place
    AlignedBuffer<float> synthesis;   // synthesis spectrum (interleaved), scratch of the inverse
    AlignedBuffer<float> resynthesised;

    // Spectra per channel, interleaved re/im of `bins` bins.
    std::array<AlignedBuffer<float>, 2> cur;
    // prev holds the previous frame's spectra. It trades buffers with cur after each frame.
    std::array<AlignedBuffer<float>, 2> prev;
    // back holds spectra analysed one hop before the current centre, used when the previous frame
    // was not exactly there.
    std::array<AlignedBuffer<float>, 2> back;

    AlignedBuffer<float> phaseRe;
    AlignedBuffer<float> phaseIm;
    AlignedBuffer<float> advanceRe;
    AlignedBuffer<float> advanceIm;
    AlignedBuffer<float> power;
    AlignedBuffer<float> prevPower;
    // onsetPower is a copy of prevPower latched when a reset window starts or its anchor changes.
    AlignedBuffer<float> onsetPower;
    AlignedBuffer<float> rotatedRe; // phase × weight of the current frame
    AlignedBuffer<float> rotatedIm;

    PhasePropagator propagator;

    // accumulator overlap-adds N samples and shifts by one hop per frame. output queues finished
    // samples, of which `available` are valid.
    std::array<AlignedBuffer<float>, 2> accumulator;
    std::array<AlignedBuffer<float>, 2> output;

    std::int64_t frameNumber = 0;
    std::int64_t lastCentre = 0;
    // discard counts start-up samples, in steps of hop, that are dropped instead of queued.
    int discard = 0;
    int available = 0;
    bool firstFrame = true;
    // onsetLatched and lastAnchor remember the previous frame's reset window, to spot a new one.
    bool onsetLatched = false;
    double lastAnchor = 0.0;
};

PvEngine::PvEngine (EngineConfig configToUse)
    : config (std::move (configToUse))
{
}

PvEngine::~PvEngine() = default;

int PvEngine::largestFftSize() const noexcept
{
    // Uses the fftFactor chosen by the last prepare.
    int largest = 0;
    for (const auto& band : config.bands)
        largest = std::max (largest, band.fftSize * fftFactor);
    return largest;
}

// Allocates every band's buffers, so it must not run alongside process. An invalid sample rate
// keeps the previous one.
void PvEngine::prepare (double newSampleRate, int newLargestBlock)
{
    if (std::isfinite (newSampleRate) && newSampleRate > 0.0)
        sampleRate = newSampleRate;
    largestBlock = std::max (1, newLargestBlock);

    // For example, 48 kHz keeps the configured sizes, 96 kHz doubles them and 192 kHz quadruples
    // them.
    fftFactor = sampleRate > quadrupleFftAbove ? 4 : (sampleRate > doubleFftAbove ? 2 : 1);

    // All band state is rebuilt, so any earlier frames, history and queued output are discarded.
    bandStates.clear();
    const auto bandCount = config.bands.size();
    for (std::size_t i = 0; i < bandCount; ++i)
    {
        auto band = std::make_unique<BandState>();
        const int N = config.bands[i].fftSize * fftFactor;
        // A real FFT of N samples has N/2 + 1 bins. For example, N = 4096 gives 2049 bins, a hop
        // of 1024 and 48000/4096 ≈ 11.7 Hz per bin at 48 kHz.
        const int bins = N / 2 + 1;
        const auto n = static_cast<std::size_t> (N);
        const auto b = static_cast<std::size_t> (bins);

        band->fftLength = N;
        band->hop = N / 4;
        band->bins = bins;
        band->binHz = sampleRate / N;

        band->window.allocate (n);
        band->synthesisWindow.allocate (n);
        for (int k = 0; k < N; ++k)
        {
            // Periodic Hann (dividing by N, not N − 1), so copies shifted by a quarter frame
            // overlap evenly.
            const auto w = static_cast<float> (0.5 - 0.5 * std::cos (2.0 * M_PI * k / N));
            band->window[static_cast<std::size_t> (k)] = w;
            // The synthesis window folds in 1/N, because the inverse transform is unscaled, and
            // 1/1.5, for the Hann² overlap.
            band->synthesisWindow[static_cast<std::size_t> (k)] = w / squaredHannOverlap / static_cast<float> (N);
        }

        const double lo = config.bands[i].lowHz;
        const bool hasUpper = i + 1 < bandCount;
        // Band i runs from its own lowHz up to the next band's lowHz. The last band has no upper
        // edge.
        const double hi = hasUpper ? config.bands[i + 1].lowHz : 0.0;
        band->weight.allocate (b);
        for (int k = 0; k < bins; ++k)
        {
            const double f = k * sampleRate / N;
            const double up = lo <= 0.0 ? 1.0 : crossoverRise (f, lo);
            const double down = (hasUpper && hi > 0.0 && f > 0.0) ? crossoverRise (f, hi) : 0.0;
            // The weight rises at lo and falls at hi. The next band rises with the same
            // crossoverRise at that hi, so the two bands' weights at one frequency sum to one.
            band->weight[static_cast<std::size_t> (k)] = static_cast<float> (up * (1.0 - down));
        }

        band->firstBin = 0;
        band->lastBin = bins - 1;
        // Trimming narrows processing to the bins with positive weight plus trimMargin each side.
        // For example, positive weights over bins 40–300 give bins 38–302. ! (w > 0) also skips
        // NaN.
        if (config.trimBins)
        {
            int k0 = 0;
            while (k0 < bins - 1 && ! (band->weight[static_cast<std::size_t> (k0)] > 0.0f))
                ++k0;
            int k1 = bins - 1;
            while (k1 > k0 && ! (band->weight[static_cast<std::size_t> (k1)] > 0.0f))
                --k1;
            band->firstBin = std::max (0, k0 - trimMargin);
            band->lastBin = std::min (bins - 1, k1 + trimMargin);
        }

        band->historyRe.allocate (historyRows * b);
        band->historyIm.allocate (historyRows * b);
        // Only the real parts are filled with 1. historyTime −1 keeps every row from being matched
        // for a lock.
        std::fill (band->historyRe.data(), band->historyRe.data() + historyRows * b, 1.0f);
        band->historyTime.fill (-1);

        band->fft = std::make_unique<RealFft> (N);
        band->frame.allocate (n);
        band->readScratch.allocate (n);
        // The interleaved spectrum of N/2 + 1 complex bins needs N + 2 floats.
        band->synthesis.allocate (n + 2);
        band->resynthesised.allocate (n);
        for (int channel = 0; channel < 2; ++channel)
        {
            band->cur[static_cast<std::size_t> (channel)].allocate (2 * b);
            band->prev[static_cast<std::size_t> (channel)].allocate (2 * b);
            band->back[static_cast<std::size_t> (channel)].allocate (2 * b);
            band->accumulator[static_cast<std::size_t> (channel)].allocate (n);
            // processChunk stops making frames once at least n ≤ largestBlock samples are queued,
            // and each frame adds one hop. The queue therefore stays below largestBlock + hop.
            band->output[static_cast<std::size_t> (channel)].allocate (static_cast<std::size_t> (band->hop + std::max (N, largestBlock)));
        }

        for (auto* array : { &band->phaseRe, &band->phaseIm, &band->advanceRe, &band->advanceIm, &band->power,
                             &band->prevPower, &band->onsetPower, &band->rotatedRe, &band->rotatedIm })
            array->allocate (b);

        band->propagator.prepare (bins);
        bandStates.push_back (std::move (band));
    }

    // The second pass links each band after the first to its predecessor. Band 0 keeps no lower
    // band and an empty lock range.
    for (std::size_t i = 0; i < bandStates.size(); ++i)
    {
        auto& band = *bandStates[i];
        band.noiseFromHz = config.noiseFromHz;
        if (i == 0)
            continue;

        const double lowHz = config.bands[i].lowHz;
        band.lower = bandStates[i - 1].get();
        // The lock range spans [lowHz/√2, lowHz·√2] in this band's bins, excluding DC. For
        // example, lowHz 1000 at 10.77 Hz per bin gives bins 66–131.
        band.lockFirstBin = std::max (1, static_cast<int> (std::ceil (lowHz / M_SQRT2 / band.binHz)));
        band.lockLastBin = std::min (band.bins - 1, static_cast<int> (lowHz * M_SQRT2 / band.binHz));
    }
}

void PvEngine::setSource (const float* newLeft, const float* newRight, std::int64_t newLength, bool shouldLoop)
{
    // A missing left channel or a negative length leaves the engine reading silence. A missing
    // right channel reuses the left one.
    if (newLeft == nullptr || newLength < 0)
        newLength = 0;

    left = newLeft;
    right = newRight != nullptr ? newRight : newLeft;
    length = newLength;
    looping = shouldLoop;
    rangeStart = 0;
    onsets.clear();

    // Onsets given to loadAnalysis are used by this call only. Otherwise they are detected here,
    // which allocates. The flag is cleared in every case.
    if (config.transients)
    {
        if (onsetsLoaded)
        {
            onsets = std::move (loadedOnsets);
            loadedOnsets.clear();
        }
        else if (length > 0)
        {
            onsets = OnsetDetector::detect (left, right, length, looping, sampleRate, config.fineOnsetBands);
        }
    }
    onsetsLoaded = false;
}

void PvEngine::setReversed (bool shouldReverse)
{
    reversed = shouldReverse;
}

void PvEngine::reset (double sourcePosition) noexcept
{
    if (std::isfinite (sourcePosition))
        position = std::clamp (sourcePosition, -farthestPosition, farthestPosition);
    outputTotal = 0;

    for (auto& bandPointer : bandStates)
    {
        auto& band = *bandPointer;
        // frameNumber −1 makes the first frame's offset −hop.
        band.frameNumber = -1;
        // N/2 + hop is three hops. For example, at N = 4096, discard 3072 drops the output of the
        // first three frames, and the fourth frame's hop is the first one queued.
        band.discard = band.fftLength / 2 + band.hop;
        band.available = 0;
        band.firstFrame = true;
        band.onsetLatched = false;
        band.historyTime.fill (-1);
        band.accumulator[0].clear();
        band.accumulator[1].clear();
    }
}

void PvEngine::setRange (std::int64_t first, std::int64_t count) noexcept
{
    rangeStart = first;
    // Source indexes are taken relative to first: frameSource subtracts rangeStart. Without a
    // source the length stays 0.
    length = left != nullptr ? std::max<std::int64_t> (0, count) : 0;
}

void PvEngine::setTimeMap (TimeMapFunction map, void* context) noexcept
{
    timeMap = map;
    timeMapContext = context;
}

double PvEngine::inputLatencyFor (int n, double ratio) const noexcept
{
    // A non-finite ratio is treated as the largest rate.
    const double magnitude = std::isfinite (ratio) ? std::abs (ratio) : largestRate;
    const int maxN = largestFftSize();
    // For example, n = 512, a largest frame of 4096 and ratio 1 give 512 + 2048 + 2048 + 2 = 4610
    // source samples.
    return magnitude * (n + maxN / 2) + maxN / 2 + 2;
}

double PvEngine::latency() const noexcept
{
    const int maxN = largestFftSize();
    // This is the largest band's start-up discard, N/2 + N/4, plus 2. For example, 4096 gives
    // 3074.
    return maxN / 2 + maxN / 4 + 2;
}

void PvEngine::loadAnalysis (const std::vector<double>& onsetList)
{
    // The cleaned list waits for the next setSource.
    loadedOnsets = cleanOnsetList (onsetList);
    onsetsLoaded = true;
}

void PvEngine::fadeTimes (double& before, double& after) const noexcept
{
    if (! config.transients)
    {
        before = after = 0.0;
        return;
    }
    before = fadeBeforeOnsetSeconds;
    after = config.rampedWarp ? rampedFadeAfterOnsetSeconds : plainFadeAfterOnsetSeconds;
}

void PvEngine::process (float* outLeft, float* outRight, int n, double rateAtStart, double rateAtEnd) noexcept
{
    if (n <= 0 || outLeft == nullptr || outRight == nullptr)
        return;

    // The rate is the mean of the block's two ends. For example, 0.5 and 1.5 give 1.0.
    double rate = 0.5 * (sanitiseRate (rateAtStart) + sanitiseRate (rateAtEnd));
    const double magnitude = std::clamp (std::abs (rate), smallestRate, largestRate);
    // The sign is kept, including that of −0.0, so −0.0 becomes −0.05. An infinite rate becomes
    // ±20.
    rate = std::signbit (rate) ? -magnitude : magnitude;

    // Longer calls than prepared for are served in prepared-size pieces: the output queues are
    // sized for the largest block.
    for (int done = 0; done < n;)
    {
        const int chunk = std::min (n - done, largestBlock);
        processChunk (outLeft + done, outRight + done, chunk, rate);
        done += chunk;
    }
}

void PvEngine::processChunk (float* outLeft, float* outRight, int n, double rate) noexcept
{
    // The outputs are zeroed because every band's queue is added onto them. The crossover weights
    // let the bands sum back to the full spectrum.
    std::fill (outLeft, outLeft + n, 0.0f);
    std::fill (outRight, outRight + n, 0.0f);

    for (auto& bandPointer : bandStates)
    {
        auto& band = *bandPointer;
        while (band.available < n)
            makeFrame (band, rate);

        for (int channel = 0; channel < 2; ++channel)
        {
            float* queue = band.output[static_cast<std::size_t> (channel)].data();
            float* out = channel == 0 ? outLeft : outRight;
            for (int i = 0; i < n; ++i)
                out[i] += queue[i];
            // The samples beyond this chunk move to the front of the queue.
            std::memmove (queue, queue + n, sizeof (float) * static_cast<std::size_t> (band.available - n));
        }
        band.available -= n;
    }

    // position and outputTotal advance only after all bands have run, so every band in a chunk
    // places its frames relative to the same values.
    position = std::clamp (position + rate * n, -farthestPosition, farthestPosition);
    outputTotal += n;
}

const float* PvEngine::frameSource (const float* channel, std::int64_t first, int count, float* scratch) const noexcept
{
    // start is relative to the range. A run wholly inside a forward source is returned in place;
    // every other case is copied into scratch.
    const std::int64_t start = first - rangeStart;
    if (length <= 0 || channel == nullptr)
    {
        std::fill (scratch, scratch + count, 0.0f);
        return scratch;
    }

    if (! reversed && start >= 0 && start + count <= length)
        return channel + start;

    auto copyRun = [&] (std::int64_t element, int run, float* destination)
    {
        if (! reversed)
        {
            std::memcpy (destination, channel + element, sizeof (float) * static_cast<std::size_t> (run));
            return;
        }
        // Reversed reading maps element e to length − 1 − e and walks backwards.
        const float* from = channel + (length - 1 - element);
        for (int j = 0; j < run; ++j)
            destination[j] = from[-j];
    };

    if (looping)
    {
        // Looping copies wrapped runs. For example, length 10, start 8 and count 5 copy elements
        // 8–9, then 0–2.
        std::int64_t element = wrapIndex (start, length);
        for (int j = 0; j < count;)
        {
            const int run = static_cast<int> (std::min<std::int64_t> (count - j, length - element));
            copyRun (element, run, scratch + j);
            j += run;
            element = 0;
        }
        return scratch;
    }

    // Without looping, the parts outside [0, length) are zero. For example, start −3, count 8 and
    // length 100 give three zeros, then elements 0–4.
    const std::int64_t from = std::clamp<std::int64_t> (-start, 0, count);
    const std::int64_t to = std::clamp<std::int64_t> (length - start, 0, count);
    std::fill (scratch, scratch + from, 0.0f);
    if (to > from)
        copyRun (start + from, static_cast<int> (to - from), scratch + from);
    std::fill (scratch + std::max (from, to), scratch + count, 0.0f);
    return scratch;
}

void PvEngine::analyse (BandState& band, std::int64_t centre, std::array<AlignedBuffer<float>, 2>& spectra) noexcept
{
    const int N = band.fftLength;
    const int half = N / 2;
    const float* window = band.window.data();
    float* frame = band.frame.data();

    for (int channel = 0; channel < 2; ++channel)
    {
        // The read runs from centre − N/2, so the window is centred on centre.
        const float* source = frameSource (channel == 0 ? left : right, centre - half, N, band.readScratch.data());

        // Zero-phase framing: the frame centre goes to index 0. Alongside, the exponent bits
        // of every sample are gathered so that a non-finite one sets the top bit.
        std::uint32_t exponents = 0;
        for (int j = 0; j < half; ++j)
        {
            const float a = source[j + half];
            const float b = source[j];
            frame[j] = a * window[j + half];
            frame[j + half] = b * window[j];
            exponents |= (exponentBits (a) + nextExponent) | (exponentBits (b) + nextExponent);
        }

        // Only a non-finite sample sets the sign bit of the gathered bits, so finite frames skip
        // the scrubbing pass.
        if ((exponents & signBit) != 0)
        {
            // Non-finite source values are read as silence, and counted.
            float* scrubbed = band.readScratch.data();
            // The scrubbed copy may be readScratch itself. Each element is read before it is
            // written, so this works in place.
            for (int j = 0; j < N; ++j)
            {
                const float x = source[j];
                if (std::isfinite (x))
                {
                    scrubbed[j] = x;
                }
                else
                {
                    scrubbed[j] = 0.0f;
                    // nonFiniteCount is counted once per bad sample and per channel read.
                    ++nonFiniteCount;
                }
            }
            for (int j = 0; j < half; ++j)
            {
                frame[j] = scrubbed[j + half] * window[j + half];
                frame[j + half] = scrubbed[j] * window[j];
            }
        }

        band.fft->forwardInterleaved (frame, spectra[static_cast<std::size_t> (channel)].data());
    }
}

void PvEngine::makeFrame (BandState& band, double rate) noexcept
{
    const int bins = band.bins;
    const int hop = band.hop;
    const int first = band.firstBin;
    const int last = band.lastBin;

    // Source time of this frame.
    const std::int64_t offset = hop * band.frameNumber - outputTotal;
    // Frames behind the delivered output step back at unit rate, the others at the current rate.
    // After reset, for example, offset −hop gives t = position − hop.
    const double defaultTime = position + (offset < 0 ? 1.0 : rate) * static_cast<double> (offset);
    double t = defaultTime;
    if (timeMap != nullptr)
    {
        t = timeMap (timeMapContext, static_cast<double> (offset));
        // A non-finite time from the map falls back to the default time.
        if (! std::isfinite (t))
            t = defaultTime;
    }

    band.inResetWindow = false;
    band.onsetAnchor = 0.0;
    const auto& currentOnsets = activeOnsets();
    if (! currentOnsets.empty())
    {
        OnsetWarp::Settings settings;
        settings.sampleRate = sampleRate;
        settings.rampedWarp = config.rampedWarp;
        settings.phaseReset = config.phaseReset;
        settings.slowSpanScaling = config.slowSpanScaling;
        // The onset warp may shift the time and mark a reset window around an onset.
        const auto warp = OnsetWarp::apply (t, std::abs (rate), currentOnsets, length, looping, settings);
        t = warp.time;
        band.inResetWindow = warp.inResetWindow;
        band.onsetAnchor = warp.onsetAnchor;
    }

    t = std::clamp (t, -farthestPosition, farthestPosition);
    const auto centre = static_cast<std::int64_t> (std::round (t));
    // Noise randomisation applies only when noisePhase is set and the centre is far from every
    // onset.
    band.farFromOnset = config.noisePhase && OnsetWarp::isFarFromOnset (centre, band.fftLength, currentOnsets, length, looping);

    analyse (band, centre, band.cur);

    float* power = band.power.data();
    {
        const float* l = band.cur[0].data();
        const float* r = band.cur[1].data();
        // Power is summed over both channels for every bin, not just the processed range.
        for (int k = 0; k < bins; ++k)
            power[k] = (l[2 * k] * l[2 * k] + l[2 * k + 1] * l[2 * k + 1]) + (r[2 * k] * r[2 * k] + r[2 * k + 1] * r[2 * k + 1]);
    }

    // The frame is ranked every frame, the first included, because propagate uses this ranking and
    // the one before it.
    band.propagator.rankFrame (power, first, last);

    // prevPower still holds the previous frame's power here, since the two are swapped only at the
    // end. The latch updates when a window begins or its anchor moves to another onset.
    if (band.inResetWindow && (! band.onsetLatched || band.onsetAnchor != band.lastAnchor))
        std::memcpy (band.onsetPower.data(), band.prevPower.data(), sizeof (float) * static_cast<std::size_t> (bins));
    band.onsetLatched = band.inResetWindow;
    band.lastAnchor = band.onsetAnchor;

    float* phaseRe = band.phaseRe.data();
    float* phaseIm = band.phaseIm.data();

    // The first frame after a reset passes the analysed phases through unchanged.
    if (band.firstFrame)
    {
        std::fill (phaseRe, phaseRe + bins, 1.0f);
        std::fill (phaseIm, phaseIm + bins, 0.0f);
        band.firstFrame = false;
    }
    else
    {
        float* advanceRe = band.advanceRe.data();
        float* advanceIm = band.advanceIm.data();
        // When the previous frame sat exactly one hop back, back would equal prev and the advance
        // is the identity, so the second analysis is skipped.
        if (band.lastCentre == centre - hop)
        {
            std::fill (advanceRe, advanceRe + bins, 1.0f);
            std::fill (advanceIm, advanceIm + bins, 0.0f);
        }
        else
        {
            analyse (band, centre - hop, band.back);
            const float* p0 = band.prev[0].data();
            const float* p1 = band.prev[1].data();
            const float* b0 = band.back[0].data();
            const float* b1 = band.back[1].data();
            for (int k = first; k <= last; ++k)
            {
                // Σ prev × conj (back): how far each bin turned over the last hop.
                const float re = (p0[2 * k] * b0[2 * k] + p0[2 * k + 1] * b0[2 * k + 1]) + (p1[2 * k] * b1[2 * k] + p1[2 * k + 1] * b1[2 * k + 1]);
                const float im = (p0[2 * k + 1] * b0[2 * k] - p0[2 * k] * b0[2 * k + 1]) + (p1[2 * k + 1] * b1[2 * k] - p1[2 * k] * b1[2 * k + 1]);
                // Written without branches (the division always has a safe divisor) so that
                // the loop vectorises.
                const float magnitude = std::sqrt (re * re + im * im);
                // & in place of && keeps it branch-free. A NaN magnitude fails both tests and
                // counts as unusable.
                const bool usable = (magnitude > tinyAdvance) & (magnitude < std::numeric_limits<float>::infinity());
                const float divisor = usable ? magnitude : 1.0f;
                const float unitRe = re / divisor;
                const float unitIm = im / divisor;
                advanceRe[k] = usable ? unitRe : 1.0f;
                advanceIm[k] = usable ? unitIm : 0.0f;
            }
        }

        PhasePropagator::Frame frame;
        frame.bins = bins;
        frame.firstBin = first;
        frame.lastBin = last;
        frame.power = power;
        frame.prevPower = band.prevPower.data();
        frame.onsetPower = band.onsetPower.data();
        frame.advanceRe = advanceRe;
        frame.advanceIm = advanceIm;
        frame.phaseRe = phaseRe;
        frame.phaseIm = phaseIm;
        frame.inResetWindow = band.inResetWindow;

        if (const auto* lower = band.lower)
        {
            // Times are in output samples on both bands. A lock is taken only if the lower band
            // has a frame at exactly this time in its ring.
            const std::int64_t time = static_cast<std::int64_t> (hop) * band.frameNumber;
            for (int row = 0; row < historyRows; ++row)
            {
                if (lower->historyTime[static_cast<std::size_t> (row)] == time)
                {
                    const auto rowStart = static_cast<std::size_t> (row) * static_cast<std::size_t> (lower->bins);
                    frame.lockRe = lower->historyRe.data() + rowStart;
                    frame.lockIm = lower->historyIm.data() + rowStart;
                    frame.lockFirstBin = band.lockFirstBin;
                    frame.lockLastBin = band.lockLastBin;
                    // lockStride is the ratio of frame lengths. For example, 8192/4096 = 2 maps
                    // bin k to the lower band's bin 2k, which has the same frequency.
                    frame.lockStride = lower->fftLength / band.fftLength;
                    break;
                }
            }
        }

        band.propagator.propagate (frame);

        if (band.farFromOnset)
        {
            PhasePropagator::Noise noise;
            noise.centre = centre;
            noise.lastCentre = band.lastCentre;
            noise.hop = hop;
            noise.binHz = band.binHz;
            noise.noiseFromHz = band.noiseFromHz;
            // advanceRe is no longer needed after propagate, so it serves as the noise mask's
            // scratch.
            noise.mask = advanceRe;
            band.propagator.randomiseNoise (frame, noise);
        }
    }

    // After reset, frameNumber −1 & 15 gives row 15. The first frame's identity rotation is
    // recorded too.
    const auto row = static_cast<std::size_t> (band.frameNumber & (historyRows - 1));
    std::memcpy (band.historyRe.data() + row * static_cast<std::size_t> (bins), phaseRe, sizeof (float) * static_cast<std::size_t> (bins));
    std::memcpy (band.historyIm.data() + row * static_cast<std::size_t> (bins), phaseIm, sizeof (float) * static_cast<std::size_t> (bins));
    band.historyTime[row] = static_cast<std::int64_t> (hop) * band.frameNumber;

    // synthesise reads cur, so it runs before the swap.
    synthesise (band);

    // Swapping the buffers makes this frame's spectra and power the next frame's prev without
    // copying.
    std::swap (band.cur, band.prev);
    std::swap (band.power, band.prevPower);
    // Until discard reaches zero, frames only fill the accumulator. After that each frame queues
    // one hop.
    if (band.discard > 0)
        band.discard -= hop;
    else
        band.available += hop;
    band.lastCentre = centre;
    ++band.frameNumber;
}

// Each bin's spectrum is multiplied by its rotation and crossover weight. The frame is
// inverse-transformed and re-windowed, then overlap-added, and the finished hop is queued.
void PvEngine::synthesise (BandState& band) noexcept
{
    const int N = band.fftLength;
    const int half = N / 2;
    const int hop = band.hop;
    const int first = band.firstBin;
    const int last = band.lastBin;
    const float* weight = band.weight.data();
    const float* phaseRe = band.phaseRe.data();
    const float* phaseIm = band.phaseIm.data();
    float* spectrum = band.synthesis.data();
    float* resynthesised = band.resynthesised.data();
    const float* window = band.synthesisWindow.data();

    for (int channel = 0; channel < 2; ++channel)
    {
        const float* cur = band.cur[static_cast<std::size_t> (channel)].data();

        // The inverse transform overwrites its input: bins outside the band are cleared anew.
        std::fill (spectrum, spectrum + 2 * first, 0.0f);
        for (int k = first; k <= last; ++k)
        {
            const float re = cur[2 * k];
            const float im = cur[2 * k + 1];
            spectrum[2 * k] = (re * phaseRe[k] - im * phaseIm[k]) * weight[k];
            spectrum[2 * k + 1] = (re * phaseIm[k] + im * phaseRe[k]) * weight[k];
        }
        std::fill (spectrum + 2 * (last + 1), spectrum + N + 2, 0.0f);
        spectrum[1] = 0.0f; // DC and Nyquist carry no imaginary part
        spectrum[N + 1] = 0.0f;

        band.fft->inverseInterleaved (spectrum, resynthesised);

        float* accumulator = band.accumulator[static_cast<std::size_t> (channel)].data();
        // Taking resynthesised from i + half undoes the zero-phase rotation of analyse before
        // windowing.
        for (int i = 0; i < half; ++i)
        {
            accumulator[i] += resynthesised[i + half] * window[i];
            accumulator[i + half] += resynthesised[i] * window[i + half];
        }

        // The finished hop goes at the queue's current end. makeFrame adds hop to available only
        // after this call.
        if (band.discard == 0)
            std::memcpy (band.output[static_cast<std::size_t> (channel)].data() + band.available, accumulator,
                         sizeof (float) * static_cast<std::size_t> (hop));

        // The accumulator shifts by one hop, and the freed tail is zeroed for the next frame to
        // add into.
        std::memmove (accumulator, accumulator + hop, sizeof (float) * static_cast<std::size_t> (N - hop));
        std::fill (accumulator + N - hop, accumulator + N, 0.0f);
    }
}
} // namespace zarn
