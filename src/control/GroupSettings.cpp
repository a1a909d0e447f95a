/*
 * Turns dB thresholds into gains and works out, tape by tape, the output bus and loop threshold
 * the audio thread reads, from the tape's own settings and its first group's. It also answers
 * whether a group is silent from the members' present and mute flags.
 */
#include "control/GroupSettings.h"

#include <cmath>

namespace GroupSettings
{
namespace
{
constexpr float noOwnThreshold = -1.0f; // the tape follows the global threshold
constexpr int highestBus = 8;           // the eighth auxiliary bus
} // namespace

float thresholdGain (float thresholdDb) noexcept
{
    if (thresholdDb <= thresholdFloorDb)
        return 0.0f;
    // -20 dB gives 0.1, 0 dB gives 1, and -6 dB gives about 0.501.
    return std::pow (10.0f, thresholdDb / 20.0f);
}

float groupThresholdDb (const TapeGroups& groups, int groupIndex, float globalThresholdDb) noexcept
{
    if (groups.contains (groupIndex))
        if (const auto& group = groups.groups[(std::size_t) groupIndex]; group.thresholdOverride)
            return group.thresholdDb;
    return globalThresholdDb;
}

void applyGroupSettingsToTapes (const LooperModel& model, TapeArray& tapes) noexcept
{
    for (int tape = 0; tape < numTapes; ++tape)
    {
        const auto& own = model.tapeSettings[(std::size_t) tape];
        const auto* group = model.groups.groupOf (tape);

        // A group's bus wins over the tape's own whenever the tape is in a group; out-of-range
        // values are held, so 12 becomes 8 and -1 becomes 0.
        const int bus = juce::jlimit (0, highestBus, group != nullptr ? group->bus : own.bus);

        // thresholdGain never returns a negative value, so -1 cannot be mistaken for a real gain.
        float threshold = noOwnThreshold;
        if (own.thresholdOverride)
            threshold = thresholdGain (own.thresholdDb);
        else if (group != nullptr && group->thresholdOverride)
            threshold = thresholdGain (group->thresholdDb);

        auto& controls = tapes[(std::size_t) tape].controls;
        controls.bus.exchange (bus);
        controls.ownThreshold.exchange (threshold);
    }
}

bool isGroupSilent (const TapeGroups& groups, const TapeArray& tapes, int groupIndex) noexcept
{
    if (! groups.contains (groupIndex))
        return false;

    const auto members = groups.groups[(std::size_t) groupIndex].tapes;
    // Without this, an empty member mask would pass the loop untouched and report the group
    // silent.
    if (members == 0)
        return false;

    for (int tape = 0; tape < numTapes; ++tape)
    {
        const auto& controls = tapes[(std::size_t) tape].controls;
        // One present, unmuted member is enough to make the group not silent.
        if ((members & (1u << tape)) != 0 && controls.present.load() && ! controls.mute.load())
            return false;
    }
    return true;
}
} // namespace GroupSettings
