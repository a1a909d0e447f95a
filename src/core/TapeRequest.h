#pragma once

#include <cstdint>

/** The request word through which the message thread hands one tape action to the audio
    thread (Tape::request): the action's code in the low byte, modifiers above it. The message
    thread posts it by compare-and-swap, merging it with a request still waiting; the audio
    thread takes it once per block and acts on the low 16 bits, reset first, then a start that
    was waiting, then the code.

        const auto word = TapeRequest::make (TapeRequest::Code::stop, TapeRequest::atPress);
        if (TapeRequest::codeIn (word) == TapeRequest::Code::stop && TapeRequest::has (word, TapeRequest::atPress))
            ...

    Pure constants and functions: any thread, never allocate. */
namespace TapeRequest
{
/** The action. The numbers are the word's low byte and appear in diagnostic traces. */
enum class Code : std::int32_t
{
    none = 0,  // nothing pending
    start = 1, // record, or arm when a loop threshold applies
    stop = 2,
    capture = 3, // a loop from the input already heard
    clear = 4
};

/** The bits that hold the code. */
static constexpr std::int32_t codeBits = 0xFF;

/** With stop: end the take at the press instead of on the line. */
static constexpr std::int32_t atPress = 0x100;

/** With stop and capture: go on overdubbing after the take instead of playing it. */
static constexpr std::int32_t thenOverdub = 0x200;

/** With start: this take decides the tempo (none is known and the tempo decider is on). */
static constexpr std::int32_t tempoFromTake = 0x400;

/** With stop: a start was still waiting when the stop came; it is carried out first (with
    its tempoFromTake), then the stop. */
static constexpr std::int32_t startFirst = 0x800;

/** With start and capture: a clear was still waiting; the tape's unfinished take goes first. */
static constexpr std::int32_t resetFirst = 0x1000;

/** The part of a taken word the audio thread acts on. */
static constexpr std::int32_t actionBits = 0xFFFF;

[[nodiscard]] constexpr std::int32_t make (Code code, std::int32_t flags = 0) noexcept
{
    return static_cast<std::int32_t> (code) | flags;
}

/** The word's code; may lie outside Code's values (see isKnown). */
[[nodiscard]] constexpr Code codeIn (std::int32_t word) noexcept
{
    return static_cast<Code> (word & codeBits);
}

/** Whether the code is one of start, stop, capture and clear. */
[[nodiscard]] constexpr bool isKnown (Code code) noexcept
{
    return code == Code::start || code == Code::stop || code == Code::capture || code == Code::clear;
}

[[nodiscard]] constexpr bool has (std::int32_t word, std::int32_t flag) noexcept
{
    return (word & flag) != 0;
}

[[nodiscard]] constexpr std::int32_t without (std::int32_t word, std::int32_t flags) noexcept
{
    return word & ~flags;
}
} // namespace TapeRequest
