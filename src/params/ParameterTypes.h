#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <utility>

namespace KorvalParameters
{
/** The four tape display names that the tape parameters show in front of their own names.
    The processor's timer writes them on the message thread; the host may read them from any
    thread through a tape parameter's getName. The lock is held for one string copy or one
    compare-and-replace only (juce::String copies share their text, so neither allocates). */
struct TapeNames
{
    static constexpr int numNames = 4;

    mutable juce::SpinLock lock; // taken by const readers too
    std::array<juce::String, numNames> names { "Tape 1", "Tape 2", "Tape 3", "Tape 4" };

    /** Any thread. Copies the name of a tape index 0..3 under the lock; another index gives
        an empty text. */
    [[nodiscard]] juce::String get (int tapeIndex) const
    {
        if (! isTapeIndex (tapeIndex))
            return {};

        const juce::SpinLock::ScopedLockType scope (lock);
        return names[(std::size_t) tapeIndex];
    }

    /** Message thread. Stores the name when it differs from the stored one as text; returns
        whether it did. An index outside 0..3 changes nothing. */
    bool update (int tapeIndex, const juce::String& displayName)
    {
        if (! isTapeIndex (tapeIndex))
            return false;

        const juce::SpinLock::ScopedLockType scope (lock);
        auto& stored = names[(std::size_t) tapeIndex];
        if (stored == displayName)
            return false;

        stored = displayName;
        return true;
    }

    static constexpr bool isTapeIndex (int tapeIndex) noexcept { return tapeIndex >= 0 && tapeIndex < numNames; }
};
} // namespace KorvalParameters

/** A two-state parameter that reads exactly 0 or 1: a host that writes 0.7 reads back 1,
    and a stored value below 0.5 (or not a number) reads 0. Any thread. */
class SteppedBool : public juce::AudioParameterBool
{
public:
    using juce::AudioParameterBool::AudioParameterBool;

    /** Any thread. Lock-free. */
    float getValue() const override { return get() ? 1.0f : 0.0f; }
};

/** A choice parameter whose normalised value always sits on a choice: index ÷ (choices − 1)
    of the stored index rounded to the nearest whole index, halves to the even neighbour. */
class SteppedChoice : public juce::AudioParameterChoice
{
public:
    using juce::AudioParameterChoice::AudioParameterChoice;

    /** Any thread. Lock-free. */
    float getValue() const override
    {
        // getIndex rounds in the processor's default rounding mode (to nearest, halves to
        // even); a stored value that is not a number still gives a legal index after the clamp.
        const auto index = juce::jlimit (0, juce::jmax (0, choices.size() - 1), getIndex());
        return convertTo0to1 ((float) index);
    }
};

/** A tape parameter: T (juce::AudioParameterFloat or SteppedBool) whose host-visible name
    starts with its tape's current display name, so the four tapes' automation lanes can be
    told apart and follow a renamed tape. The names record must outlive the parameter. */
template <typename T>
class TapeParameter final : public T
{
public:
    /** Message thread. The arguments after the names record and tape index are T's. */
    template <typename... Args>
    TapeParameter (const KorvalParameters::TapeNames& tapeNamesToShow, int tapeIndexToShow, Args&&... args)
        : T (std::forward<Args> (args)...),
          tapeNames (tapeNamesToShow),
          tapeIndex (tapeIndexToShow)
    {
    }

    /** Any thread. Returns the tape's display name, " · " and the parameter's own name, cut to
        maximumStringLength characters (empty when that is 0 or less). Takes the names' spin
        lock for one string copy. */
    juce::String getName (int maximumStringLength) const override
    {
        if (maximumStringLength <= 0)
            return {};

        const auto ownName = T::getName (longestOwnName);
        auto joined = tapeNames.get (tapeIndex);
        joined << " " << juce::String::charToString (middleDot) << " " << ownName;
        return joined.substring (0, maximumStringLength);
    }

    /** The tape index 0..3 whose name this parameter shows. */
    int getTapeIndex() const noexcept { return tapeIndex; }

private:
    static constexpr int longestOwnName = 1024;
    static constexpr juce::juce_wchar middleDot = 0x00b7;

    const KorvalParameters::TapeNames& tapeNames;
    const int tapeIndex;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TapeParameter)
};
