/*
 * Holds the fixed table of stretch modes, each a name, a band layout and a set of feature
 * switches, and builds a phase-vocoder engine for a named entry. The table is built once on first
 * use and never changes afterwards, so the pointers findEngineConfig returns stay valid for the
 * rest of the program.
 */
#include "stretch/Engine.h"

#include "stretch/PvEngine.h"

#include <array>

namespace zarn
{
namespace
{
// Feature flags are kept apart from the bands, so one mode's switches can copy another's and turn
// on one more.
struct ModeSwitches
{
    bool transients = false;
    bool noisePhase = false;
    double noiseFromHz = 0.0;
    bool rampedWarp = false;
    bool phaseReset = false;
    bool fineOnsetBands = false;
    bool trimBins = false;
    bool slowSpanScaling = false;
};

EngineConfig makeConfig (const char* name, std::vector<StretchBand> bands, ModeSwitches switches)
{
    EngineConfig config;
    config.name = name;
    config.bands = std::move (bands);
    config.transients = switches.transients;
    config.noisePhase = switches.noisePhase;
    config.noiseFromHz = switches.noiseFromHz;
    config.rampedWarp = switches.rampedWarp;
    config.phaseReset = switches.phaseReset;
    config.fineOnsetBands = switches.fineOnsetBands;
    config.trimBins = switches.trimBins;
    config.slowSpanScaling = switches.slowSpanScaling;
    return config;
}

const std::vector<EngineConfig>& modeTable()
{
    // Long frames for the low range, shorter ones above each crossover.
    static const std::vector<EngineConfig> modes = []
    {
        // Each band pairs an FFT size with its lower crossover; e.g. three300 uses 4096 below 300
        // Hz, 2048 up to 4000 Hz and 1024 above that.
        const std::vector<StretchBand> one2048 { { 2048, 0.0 } };
        const std::vector<StretchBand> one4096 { { 4096, 0.0 } };
        const std::vector<StretchBand> three300 { { 4096, 0.0 }, { 2048, 300.0 }, { 1024, 4000.0 } };
        const std::vector<StretchBand> two350 { { 4096, 0.0 }, { 2048, 350.0 } };
        const std::vector<StretchBand> three3000 { { 4096, 0.0 }, { 2048, 350.0 }, { 1024, 3000.0 } };
        const std::vector<StretchBand> three1500 { { 4096, 0.0 }, { 2048, 350.0 }, { 1024, 1500.0 } };
        const std::vector<StretchBand> four { { 4096, 0.0 }, { 2048, 350.0 }, { 1024, 3000.0 }, { 512, 7000.0 } };

        ModeSwitches onsets;
        onsets.transients = true;

        // noise and noiseHigh add phase randomisation to the onset switches; noiseHigh starts it
        // at 2000 Hz instead of everywhere.
        ModeSwitches noise = onsets;
        noise.noisePhase = true;

        ModeSwitches noiseHigh = noise;
        noiseHigh.noiseFromHz = 2000.0;

        // From ramped on, each set copies the one before, so slow has every switch except
        // noisePhase.
        ModeSwitches ramped = onsets;
        ramped.rampedWarp = true;

        ModeSwitches reset = ramped;
        reset.phaseReset = true;

        ModeSwitches fine = reset;
        fine.fineOnsetBands = true;

        ModeSwitches trimmed = fine;
        trimmed.trimBins = true;

        ModeSwitches slow = trimmed;
        slow.slowSpanScaling = true;

        // An empty {} leaves every switch off; q10live shares q10's bands but has no onset
        // analysis and no ramped warp.
        return std::vector<EngineConfig> {
            makeConfig ("q1", one2048, {}),
            makeConfig ("q2", three300, {}),
            makeConfig ("q3", three300, onsets),
            makeConfig ("q4", one2048, onsets),
            makeConfig ("q5", one4096, onsets),
            makeConfig ("q6", one2048, noise),
            makeConfig ("q7", one2048, noiseHigh),
            makeConfig ("q8", two350, noiseHigh),
            makeConfig ("q9", two350, onsets),
            makeConfig ("q10", two350, ramped),
            makeConfig ("q10live", two350, {}),
            makeConfig ("q11", two350, reset),
            makeConfig ("q12", two350, fine),
            makeConfig ("q13", three3000, fine),
            makeConfig ("q14", three3000, trimmed),
            makeConfig ("q15", three1500, trimmed),
            makeConfig ("q16", four, trimmed),
            makeConfig ("q17", three1500, slow),
        };
    }();
    return modes;
}
} // namespace

const EngineConfig* findEngineConfig (std::string_view modeName)
{
    // Names compare whole and case-sensitive, and the first match in table order wins.
    for (const auto& config : modeTable())
        if (modeName == config.name)
            return &config;
    return nullptr;
}

std::unique_ptr<Engine> createEngine (std::string_view modeName)
{
    // An unknown name returns nullptr and allocates nothing.
    if (const auto* config = findEngineConfig (modeName))
        return std::make_unique<PvEngine> (*config);
    return nullptr;
}
} // namespace zarn
