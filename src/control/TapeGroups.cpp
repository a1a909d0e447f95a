/*
 * Keeps the group list's rules true through every edit and sends each real edit through changed(),
 * so changeCount and onChanged always move together. Each setter first checks the index with
 * contains. It then returns early when nothing would differ, and only after that writes and calls
 * changed. Groups are addressed by their place in the vector, so remove shifts every later index
 * down by one and reports the removed index before the change notice.
 */
#include "control/TapeGroups.h"

#include <algorithm>

namespace
{
const juce::String newGroupNamePrefix { "Tape group " };
// groupOf tests a tape with 1u << index, so it accepts only indices 0..31.
constexpr int maskBits = 32; // a member mask has a bit per tape index
} // namespace

void TapeGroups::changed()
{
    // Incremented before the callback, so onChanged already sees the new count.
    ++changeCount;
    if (onChanged)
        onChanged();
}

std::optional<int> TapeGroups::add()
{
    // Refusing here first is what bounds both searches below: at most 11 groups exist while they
    // run.
    if ((int) groups.size() >= maxGroups)
        return std::nullopt;

    TapeGroup group;

    const auto nameTaken = [this] (const juce::String& name)
    {
        return std::any_of (groups.begin(), groups.end(), [&name] (const TapeGroup& g)
                            { return g.name == name; });
    };
    // With 11 names at most, one of the numbers 1..12 is free, so the loop ends. Example: with
    // "Tape group 1" and "Tape group 3" taken, the new group gets "Tape group 2".
    for (int number = 1;; ++number)
        if (const auto name = newGroupNamePrefix + juce::String (number); ! nameTaken (name))
        {
            group.name = name;
            break;
        }

    // Fewer than 12 groups leave at least one of the 12 colours free.
    const auto colourTaken = [this] (int colour)
    {
        return std::any_of (groups.begin(), groups.end(), [colour] (const TapeGroup& g)
                            { return g.colour == colour; });
    };
    // Starts from the default colour 0 and steps up. Example: with colours 0, 1 and 3 taken it
    // stops at 2.
    while (colourTaken (group.colour))
        ++group.colour;

    group.mergeRepeat = true;
    group.thresholdDb = defaultThresholdDb;
    groups.push_back (group);
    changed();
    return (int) groups.size() - 1;
}

bool TapeGroups::rename (int index, const juce::String& name)
{
    const auto trimmed = name.trim();
    // Trimming comes first, so a name of only spaces counts as empty. The comparison is exact, so
    // "Drums" and "drums" are different names.
    if (! contains (index) || trimmed.isEmpty())
        return false;

    for (int other = 0; other < (int) groups.size(); ++other)
        if (other != index && groups[(std::size_t) other].name == trimmed)
            return false;

    auto& group = groups[(std::size_t) index];
    if (group.name == trimmed)
        return true;

    group.name = trimmed;
    changed();
    return true;
}

void TapeGroups::setColour (int index, int colour)
{
    if (! contains (index) || colour < 0 || colour >= numColours)
        return;

    for (int other = 0; other < (int) groups.size(); ++other)
        if (other != index && groups[(std::size_t) other].colour == colour)
            return;

    auto& group = groups[(std::size_t) index];
    if (group.colour == colour)
        return;

    group.colour = colour;
    changed();
}

void TapeGroups::setTapes (int index, std::uint32_t mask)
{
    if (! contains (index))
        return;

    // Clears the new members' bits from every other group. Example: if group 0 holds 0b0110 and
    // group 1 is set to 0b0011, group 0 is left with 0b0100.
    for (int other = 0; other < (int) groups.size(); ++other)
        if (other != index)
            groups[(std::size_t) other].tapes &= ~mask;

    // Counted as a change even when the mask is the same: other groups may have lost tapes.
    groups[(std::size_t) index].tapes = mask;
    changed();
}

void TapeGroups::setBus (int index, int bus)
{
    if (! contains (index) || groups[(std::size_t) index].bus == bus)
        return;

    groups[(std::size_t) index].bus = bus;
    changed();
}

void TapeGroups::setActionChoices (int index, bool closeNow, bool endInOverdub, bool mergeRepeat)
{
    if (! contains (index))
        return;

    auto& group = groups[(std::size_t) index];
    if (group.closeNow == closeNow && group.endInOverdub == endInOverdub && group.mergeRepeat == mergeRepeat)
        return;

    group.closeNow = closeNow;
    group.endInOverdub = endInOverdub;
    group.mergeRepeat = mergeRepeat;
    changed();
}

void TapeGroups::setThresholdOverride (int index, bool on, float globalThresholdDb)
{
    if (! contains (index))
        return;

    auto& group = groups[(std::size_t) index];
    // Asking for the state the group already has changes nothing, so an own threshold is not
    // replaced. Switching off keeps thresholdDb, but switching on again replaces it with the
    // global value given then.
    if (group.thresholdOverride == on)
        return;

    if (on)
        group.thresholdDb = globalThresholdDb;
    group.thresholdOverride = on;
    changed();
}

void TapeGroups::setThreshold (int index, float thresholdDb)
{
    if (! contains (index))
        return;

    auto& group = groups[(std::size_t) index];
    // With the override off, even the same value is a change, because the override switches on.
    if (group.thresholdOverride && juce::exactlyEqual (group.thresholdDb, thresholdDb))
        return;

    group.thresholdOverride = true;
    group.thresholdDb = thresholdDb;
    changed();
}

void TapeGroups::remove (int index)
{
    if (! contains (index))
        return;

    // Erased before onRemoved runs, so the callback sees the later groups already moved down.
    groups.erase (groups.begin() + index);
    if (onRemoved)
        onRemoved (index);
    changed();
}

const TapeGroup* TapeGroups::groupOf (int tapeIndex) const noexcept
{
    if (tapeIndex < 0 || tapeIndex >= maskBits)
        return nullptr;

    // setTapes leaves each tape in at most one group, so the first match is normally the only one.
    for (const auto& group : groups)
        if ((group.tapes & (1u << tapeIndex)) != 0)
            return &group;
    return nullptr;
}
