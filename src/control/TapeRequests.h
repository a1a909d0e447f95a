#pragma once

#include "clock/BlockClock.h"
#include "clock/Transport.h"
#include "core/TapeRecords.h"
#include "core/TapeRequest.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>

/** The message thread's half of the tape requests: posting a request word for the audio
    thread, merged with one still waiting, and clearing a tape (its host parameters back to
    their defaults, the worker told that the loop is gone, a clear posted). Message thread only. */
class TapeRequests final
{
public:
    TapeRequests (TapeArray& tapes, const BlockClock& clock, Transport& transport,
                  juce::AudioProcessorValueTreeState& parameters) noexcept;

    /** The word to store when `incoming` is posted while `pending` still waits: a stop keeps a
        waiting start (carried out first) and a waiting clear; a start or capture keeps a waiting
        clear; anything else replaces what waits. */
    [[nodiscard]] static std::int32_t merge (std::int32_t pending, std::int32_t incoming) noexcept;

    /** Posts a request word to a tape, merged by compare-and-swap with the one still waiting.
        A tape index outside 0..3 does nothing. */
    void postTapeRequest (int tapeIndex, std::int32_t word);

    /** Clears a tape: its take is forgotten, the worker gets a clear event with the loop's length
        at the host's tempo, its volumes, feedback and phase go back to their defaults, a clear is
        posted (replacing whatever waits) and a tempo it was to decide is forgotten. A tape index
        outside 0..3 does nothing. */
    void resetTape (int tapeIndex);

    /** Sets the tape's volumes, feedback and phase parameters to their defaults (input 1,
        feedback 0, output 0, phase 0.5) and forgets a tempo the tape was to decide. */
    void pushTapeParameters (int tapeIndex);

private:
    void traceRequest (int tapeIndex, std::int32_t word) const;

    TapeArray& tapes;
    const BlockClock& clock;
    Transport& transport;
    juce::AudioProcessorValueTreeState& parameters;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TapeRequests)
};
