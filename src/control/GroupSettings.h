#pragma once

#include "control/LooperModel.h"
#include "core/TapeRecords.h"

/** How the colour groups and each tape's own settings come together into what the audio
    thread uses and the window shows: each tape's effective output bus and loop threshold, a
    group's threshold, and whether a group is silent. Message thread only. */
namespace GroupSettings
{
/** At or below this a threshold means "none": its gain is 0. */
static constexpr float thresholdFloorDb = -59.95f;

/** The linear gain of a loop threshold in dB: 0 at or below the floor, else 10^(dB / 20). */
[[nodiscard]] float thresholdGain (float thresholdDb) noexcept;

/** The group's own threshold when the group exists and overrides, else the global one. */
[[nodiscard]] float groupThresholdDb (const TapeGroups& groups, int groupIndex, float globalThresholdDb) noexcept;

/** Stores into every tape's record (by atomic exchange) its effective output bus, held to
    0..8 (its first group's bus, else its own), and its own loop threshold as a gain (its own
    override first, then its group's, else -1 for the global threshold). A tape's
    actionOverride plays no part here. */
void applyGroupSettingsToTapes (const LooperModel& model, TapeArray& tapes) noexcept;

/** True when every present member of the group is muted, or no member is present; false for
    an index outside the list and for a group without members. */
[[nodiscard]] bool isGroupSilent (const TapeGroups& groups, const TapeArray& tapes, int groupIndex) noexcept;
} // namespace GroupSettings
