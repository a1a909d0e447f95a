#pragma once

#include <array>
#include <cstdint>

/** The loop lengths, in beats (quarter notes), that suit a meter, in ascending order: what a
    stopped or captured take may be cut to, what a take that decides the tempo is tried
    against, and what the "Length" control offers. At most ten, none below 1/64 beat. */
struct CaptureLengths
{
    static constexpr int capacity = 10;

    std::array<double, capacity> lengths {};
    int count = 0;

    [[nodiscard]] const double* begin() const noexcept { return lengths.data(); }
    [[nodiscard]] const double* end() const noexcept { return lengths.data() + count; }
    [[nodiscard]] bool isEmpty() const noexcept { return count == 0; }
};

/** The lengths that fit a meter of beatsPerBar quarter notes whose beat lasts beatUnit quarter
    notes (1 for x/4, 0.5 for x/8; compound for 6/8, 9/8, ...), none longer than maximumBeats
    except the finest fractions, which are always offered: first up to four fractions of the
    bar (for a compound meter the dotted beat, then the beat), then the bar and its multiples
    up to 32 bars, then doublings of the largest fraction below the bar while there is room,
    and finer fractions to fill the ten.

    Pure: any thread (the audio thread, the worker, the message thread); never allocates.
    Non-finite meter values give an empty list. */
[[nodiscard]] CaptureLengths captureLengthCandidates (double beatsPerBar, double beatUnit, bool compound,
                                                      double maximumBeats) noexcept;

/** The longest loop, in beats, that an input history of historySamples holds at the slowest
    tempo the plug-in plays, one second of the history kept back as a margin:
    (historySamples − one second) / sampleRate × 20 / 60. Negative when the history
    is shorter than a second; 0 for a sample rate not above 0. The maximum that the recorder,
    the "Length" control and the tape views pass to captureLengthCandidates. */
[[nodiscard]] double longestCaptureBeats (std::int64_t historySamples, double sampleRate) noexcept;
