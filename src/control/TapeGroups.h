#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <optional>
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

/** The processor's group list, and every edit of it. A group is addressed by its place in the
    list, from 0.

    Every edit keeps these true: at most 12 groups; names unique and not empty; colours unique
    and within 0..11; a tape in at most one group. An edit that changes something ends by
    incrementing changeCount and then calling onChanged; one that changes nothing does neither.

    Message thread only. */
class TapeGroups final
{
public:
    static constexpr int maxGroups = 12;
    static constexpr int numColours = 12;
    static constexpr float defaultThresholdDb = -60.0f;

    TapeGroups() = default;

    /** After every change. */
    std::function<void()> onChanged;
    /** After a removal, with the removed group's index, before onChanged. */
    std::function<void (int removedIndex)> onRemoved;

    std::vector<TapeGroup> groups;
    std::int32_t changeCount = 0; // every change increments it; the window polls it

    /** Appends a group named "Tape group " and the smallest number no group's name uses, with
        the smallest colour no group uses. Returns its index, or nothing when 12 groups exist. */
    std::optional<int> add();

    /** Renames a group to the name trimmed of white space. Refused (false) for an index outside
        the list, an empty trimmed name, or a name another group has exactly; the group's own
        name is accepted without a change. */
    bool rename (int index, const juce::String& name);

    /** Refused for an index outside the list, a colour outside 0..11 or one another group has. */
    void setColour (int index, int colour);

    /** The tapes in mask leave every other group first; then they are the group's members. */
    void setTapes (int index, std::uint32_t mask);

    void setBus (int index, int bus);

    void setActionChoices (int index, bool closeNow, bool endInOverdub, bool mergeRepeat);

    /** Switching the override on takes the global loop threshold (dB) as the group's own. */
    void setThresholdOverride (int index, bool on, float globalThresholdDb);

    /** Sets the group's own threshold and switches its override on. */
    void setThreshold (int index, float thresholdDb);

    /** Removes a group; the ones after it move one place towards the front. An index outside
        the list changes nothing and calls nothing. */
    void remove (int index);

    /** The first group, in list order, that holds the tape index; nullptr when none does. */
    [[nodiscard]] const TapeGroup* groupOf (int tapeIndex) const noexcept;

    [[nodiscard]] bool contains (int index) const noexcept { return index >= 0 && index < (int) groups.size(); }

private:
    void changed();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TapeGroups)
};
