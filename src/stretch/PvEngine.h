#pragma once

#include "stretch/AlignedBuffer.h"
#include "stretch/Engine.h"
#include "stretch/PhasePropagator.h"
#include "stretch/RealFft.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace zarn
{
/** The multi-resolution phase vocoder behind every stretch mode.

    The spectrum is split into bands by smooth one-octave crossovers; each band is analysed and
    resynthesised with its own FFT size (long frames for the lows, short ones for the highs) at
    a hop of a quarter frame, and the band outputs are summed. Every frame reads both source
    channels at a centre chosen by the position and rate (or the time map), bent around onsets,
    carries a phase rotation per bin from frame to frame and is overlap-added into its band's
    output queue.

    Threading and allocation as for Engine: one thread at a time; prepare, setSource and
    loadAnalysis allocate, process never does. */
class PvEngine final : public Engine
{
public:
    explicit PvEngine (EngineConfig configToUse);
    ~PvEngine() override;

    [[nodiscard]] const char* name() const noexcept override { return config.name; }
    void prepare (double sampleRate, int largestBlock) override;
    void setSource (const float* left, const float* right, std::int64_t length, bool looping) override;
    void setReversed (bool reversed) override;
    void reset (double sourcePosition) noexcept override;
    void process (float* left, float* right, int n, double rateAtStart, double rateAtEnd) noexcept override;
    void setRange (std::int64_t first, std::int64_t length) noexcept override;
    void setTimeMap (TimeMapFunction map, void* context) noexcept override;
    [[nodiscard]] double inputLatencyFor (int n, double ratio) const noexcept override;
    [[nodiscard]] double latency() const noexcept override;
    void loadAnalysis (const std::vector<double>& onsetList) override;
    [[nodiscard]] std::vector<double> analysis() const override { return onsets; }
    void fadeTimes (double& before, double& after) const noexcept override;
    [[nodiscard]] std::int64_t nonFiniteSamples() const noexcept override { return nonFiniteCount; }

    /** The mode's configuration. */
    [[nodiscard]] const EngineConfig& getConfig() const noexcept { return config; }

    /** FFT factor chosen by the last prepare (1, 2 or 4). */
    [[nodiscard]] int getFftFactor() const noexcept { return fftFactor; }

    /** Source position of output sample 0 of the next block. */
    [[nodiscard]] double getPosition() const noexcept { return position; }

private:
    struct BandState;

    EngineConfig config;
    double sampleRate = 48000.0;
    int fftFactor = 1;
    int largestBlock = 1;

    const float* left = nullptr;
    const float* right = nullptr;
    std::int64_t length = 0;
    bool looping = false;
    bool reversed = false;
    std::int64_t rangeStart = 0;

    std::vector<std::unique_ptr<BandState>> bandStates;
    std::vector<double> onsets;       // ascending onsets of the current source
    std::vector<double> loadedOnsets; // handed in by loadAnalysis for the next source
    bool onsetsLoaded = false;
    const std::vector<double> noOnsets;

    double position = 0.0;
    TimeMapFunction timeMap = nullptr;
    void* timeMapContext = nullptr;
    std::int64_t outputTotal = 0;
    std::int64_t nonFiniteCount = 0;

    [[nodiscard]] const std::vector<double>& activeOnsets() const noexcept { return reversed ? noOnsets : onsets; }
    [[nodiscard]] int largestFftSize() const noexcept;

    void processChunk (float* outLeft, float* outRight, int n, double rate) noexcept;
    void makeFrame (BandState& band, double rate) noexcept;
    void analyse (BandState& band, std::int64_t centre, std::array<AlignedBuffer<float>, 2>& spectra) noexcept;
    const float* frameSource (const float* channel, std::int64_t first, int count, float* scratch) const noexcept;
    void synthesise (BandState& band) noexcept;
};
} // namespace zarn
