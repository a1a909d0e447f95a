#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace zarn
{
/** One analysis band of the phase vocoder. */
struct StretchBand
{
    std::int32_t fftSize = 0; // FFT length at sample rates up to 66 kHz (times the FFT factor above)
    double lowHz = 0.0;       // lower crossover in Hz; 0 for the lowest band
};

/** Everything that distinguishes one stretch mode from another. */
struct EngineConfig
{
    const char* name = "";
    std::vector<StretchBand> bands; // lowest frequency range (largest FFT) first

    bool transients = false;      // onset analysis, warp around onsets, non-zero fade times
    bool noisePhase = false;      // randomise noise-like bins when slowed down by more than 1.25 times
    double noiseFromHz = 0.0;     // where the randomisation starts, full one octave above; 0 = everywhere
    bool rampedWarp = false;      // 10 ms span after onsets with catch-up ramps, and phase-reset windows
    bool phaseReset = false;      // bins that jump above 6 times their pre-onset power restart their phase
    bool fineOnsetBands = false;  // 12 onset bands with a ±4 frame peak neighbourhood
    bool trimBins = false;        // a band processes only the bins its crossover weight lets through
    bool slowSpanScaling = false; // shrink the onset spans when playing slower than half speed
};

/** Maps an output offset (samples from the start of the current block) to a source position. */
using TimeMapFunction = double (*) (void* context, double outputOffset);

/** A time-stretch engine: turns a stereo source into output whose speed differs from the
    source while its pitch stays the same.

    Rates and ratios are source samples per output sample; positions are source samples.
    One engine belongs to one holder and is driven by one thread at a time; it takes no locks
    and starts no threads. prepare, setSource and loadAnalysis allocate; process never does.

    Calling order: prepare → (loadAnalysis) → setSource → (setRange) → setReversed → reset →
    process repeatedly. prepare may come again at any time and must be followed by reset. */
class Engine
{
public:
    virtual ~Engine() = default;

    /** The mode name the engine was made for. */
    [[nodiscard]] virtual const char* name() const noexcept = 0;

    /** Rebuilds every band for this sample rate and largest block; earlier band state is lost,
        the source and the onsets are kept. Allocates. A rate that is not a positive finite
        number is ignored (the previous rate stays). */
    virtual void prepare (double sampleRate, int largestBlock) = 0;

    /** Installs the source (kept by reference: it must neither move nor shrink while the engine
        may read it) and, for modes with transients, its onsets: those handed to loadAnalysis
        just before, or a fresh analysis. Allocates. */
    virtual void setSource (const float* left, const float* right, std::int64_t length, bool looping) = 0;

    /** Reads the source backwards (position p reads element length - 1 - p); onsets are ignored
        while reversed. */
    virtual void setReversed (bool reversed) = 0;

    /** Restarts every band so that output sample 0 of the next process call is centred on this
        source position. A non-finite position is ignored (the current position stays). */
    virtual void reset (double sourcePosition) noexcept = 0;

    /** Overwrites n samples of both outputs and advances the position by the mean of the two
        rates times n. Never allocates. Non-finite source samples are read as 0 and counted
        (nonFiniteSamples). A NaN rate counts as 1; the mean rate's magnitude is kept within
        0.05 .. 20. */
    virtual void process (float* left, float* right, int n, double rateAtStart, double rateAtEnd) noexcept = 0;

    /** The source buffers now hold the window [first, first + length): element 0 stands at first. */
    virtual void setRange (std::int64_t first, std::int64_t length) noexcept = 0;

    /** While set, the source position of each analysis frame comes from this function. nullptr
        restores the default (position and block rate). A non-finite result is not used: that
        frame falls back to the default. */
    virtual void setTimeMap (TimeMapFunction map, void* context) noexcept = 0;

    /** Source samples needed beyond the current position to produce n outputs at this ratio. */
    [[nodiscard]] virtual double inputLatencyFor (int n, double ratio) const noexcept = 0;

    /** Source samples behind the current source time that the engine may still read. */
    [[nodiscard]] virtual double latency() const noexcept = 0;

    /** Keeps a copy of these onsets for the next setSource, which then skips the analysis. */
    virtual void loadAnalysis (const std::vector<double>& onsets) = 0;

    /** The onsets of the current source (empty for modes without transients). */
    [[nodiscard]] virtual std::vector<double> analysis() const = 0;

    /** Seconds around an onset that play unstretched; both 0 for modes without transients. */
    virtual void fadeTimes (double& before, double& after) const noexcept = 0;

    /** Source values read since construction that were not finite and were read as 0 instead.
        A bad sample counts once for every frame that reads it. Same thread as process. */
    [[nodiscard]] virtual std::int64_t nonFiniteSamples() const noexcept = 0;
};

/** The configuration of a mode name ("q1" … "q17", "q10live"), or nullptr for any other text.
    Names compare exactly (case and blanks count). */
[[nodiscard]] const EngineConfig* findEngineConfig (std::string_view modeName);

/** A new engine for a mode name, or nullptr for a name outside the mode table. Allocates. */
[[nodiscard]] std::unique_ptr<Engine> createEngine (std::string_view modeName);
} // namespace zarn
