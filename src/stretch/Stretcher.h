#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace zarn
{
class Engine;

/** The onset analysis of one source, made once and shared: every render of the same layer at
    another ratio reuses it instead of analysing again. Never changed after it is made, so any
    number of jobs may hold it at once. */
struct Analysis
{
    double sampleRate = 0.0;       // rate at which the onsets were found
    std::int64_t length = 0;       // source length in samples
    bool looping = false;          // the source was analysed as a loop
    std::uint64_t fingerprint = 0; // fingerprintSamples of the source
    std::vector<double> onsets;    // onset positions in source samples
};

/** A 64-bit FNV-1a hash of a stereo source taken over the samples' 32-bit patterns: every
    left sample, then every right sample (the left again when right is nullptr). An empty
    source keeps the hash's start value. Pure; any thread. */
[[nodiscard]] std::uint64_t fingerprintSamples (const float* left, const float* right, std::int64_t length) noexcept;

/** The splice search, on buffers gathered beforehand: which of the 2 × radius + 1 windows of
    the search buffer (historySize samples each, window j starting at index radius + j) best
    continues the history (oldest sample first). Scores are normalised correlations; among
    the windows that reach 98 % of the best score the one nearest to 0 wins, -j before +j.
    Returns that j, or 0 when the history is silent or no window correlates by 0.5 or more.
    Pure; any thread; never allocates. */
[[nodiscard]] int findBestSplice (const float* history, int historySize, const float* search, int radius) noexcept;

/** Renders a stereo loop layer at a playback ratio for the background re-render of a tape.

    Ratios are source samples per output sample; a negative ratio plays backwards. Near ±1 the
    stretcher plays the source plainly with cubic interpolation (varispeed, no pitch change
    worth hearing); further off it uses the phase vocoder, which keeps the pitch. Hysteresis
    keeps it from flapping: the vocoder is taken above 0.3 % deviation and left only below
    0.25 %. Either switch is crossfaded over 10 ms, and leaving the vocoder first searches the
    last 10 ms of source on each side for the splice that best continues what was just played.

    One render job owns a stretcher and drives it from one pool thread at a time. prepare and
    setSource allocate (setSource may run the onset analysis); seek and render never do. */
class Stretcher final
{
public:
    /** Deviation from ±1 above which the vocoder is taken, and below which it is left. */
    static constexpr double engageDeviation = 0.003;
    static constexpr double releaseDeviation = 0.0025;

    /** Ratios are kept within these magnitudes. */
    static constexpr double smallestRatio = 0.05;
    static constexpr double largestRatio = 20.0;

    /** Length of a path switch's crossfade, and of the output kept for the splice search. */
    static constexpr double crossfadeSeconds = 0.01;
    static constexpr double historySeconds = 0.02;

    /** Sample rate 48 kHz, two channels, no engine and no source: renders silence. */
    Stretcher();
    ~Stretcher();

    Stretcher (const Stretcher&) = delete;
    Stretcher& operator= (const Stretcher&) = delete;

    /** Makes a fresh vocoder for this rate and largest block and sizes every buffer; the
        source is forgotten. With fewer than 2 channels the left channel serves as both.
        Allocates; throws std::bad_alloc. */
    void prepare (double sampleRate, int channels, int largestBlock);

    /** Installs a source (kept by reference: it must stay put and unchanged while rendering)
        and plays it from position 0. When cached is the analysis of exactly these samples
        (same fingerprint, length, looping flag and rate) its onsets are reused; otherwise the
        onsets are found anew. Allocates; throws std::bad_alloc. */
    void setSource (const float* left, const float* right, std::int64_t length, bool looping, std::shared_ptr<const Analysis> cached);

    /** Continues from this source position (wrapped into the loop); the next render chooses
        its path afresh, without a crossfade. Never allocates. */
    void seek (double position) noexcept;

    /** The analysis of the current source, to hand back to setSource later; nullptr before
        the first setSource after prepare. */
    [[nodiscard]] std::shared_ptr<const Analysis> analysis() const noexcept;

    /** Source position of the next output sample. */
    [[nodiscard]] double position() const noexcept;

    /** Whether a switch between the plain and the vocoder path is being crossfaded. */
    [[nodiscard]] bool isEngaged() const noexcept;

    /** Whether the vocoder is the current path (the incoming one while crossfading). */
    [[nodiscard]] bool isVocoderPath() const noexcept;

    /** Writes n samples to both outputs (only left with a single channel; right may then be
        nullptr). Blocks longer than the prepared largest block are rendered in shorter ones.
        Without an engine or a source the outputs are silent. A NaN ratio counts as 1. Never
        allocates. */
    void render (float* left, float* right, int n, double ratio) noexcept;

private:
    struct State;
    std::unique_ptr<State> state;
};
} // namespace zarn
