#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

/** A colour group of tapes that group actions address as a whole. */
struct TapeGroup
{
    juce::String name;
    std::int32_t colour = 0; // index 0..11 into the tape palette, unique among groups
    std::uint32_t tapes = 0; // bit t: tape index t belongs to the group
    std::int32_t bus = 0;    // 0 Main, 1..8 auxiliary
    bool closeNow = false;
    bool endInOverdub = false;
    bool mergeRepeat = true;
    bool thresholdOverride = false;
    float thresholdDb = -60.0f;
};

/** The processor's group list. Message thread only. */
struct TapeGroups
{
    static constexpr int maxGroups = 12;

    std::function<void()> onChanged;
    std::function<void (int removedIndex)> onRemoved;
    std::vector<TapeGroup> groups;
    std::int32_t changeCount = 0; // every change increments it; the window polls it
};
