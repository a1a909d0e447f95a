#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

/** The names under which OSC messages, MIDI bindings and a few window controls address host
    parameters ("Output_Volume", "Loop_Threshold", ...), and the parameters' short names they
    stand for. Names match exactly: letter case and the whole text count. "Phase_Offset" is in
    both tables; the caller knows whether it means a tape's or the global one.

    Pure lookups over constant tables: any thread, never allocate. */
namespace ExternalNames
{
/** A tape parameter's external name, its short name, and the index a queued change of it
    carries (QueuedCommand::parameter); -1 for a parameter that cannot be queued. */
struct TapeAlias
{
    const char* externalName;
    const char* parameterName;
    std::int32_t queueIndex;
};

/** A global parameter's external name and its short name. */
struct GlobalAlias
{
    const char* externalName;
    const char* parameterName;
};

/** The tape parameter an external name stands for, or nothing. */
[[nodiscard]] std::optional<TapeAlias> tapeAlias (const juce::String& externalName) noexcept;

/** The short name of the tape parameter an external name stands for, or nullptr. */
[[nodiscard]] const char* tapeParameterIdForAlias (const juce::String& externalName) noexcept;

/** The short name of the global parameter an external name stands for, or nullptr. */
[[nodiscard]] const char* globalParameterIdForAlias (const juce::String& externalName) noexcept;

/** The tape parameter a queued change names by its index, or nullptr for an index that names
    none. */
[[nodiscard]] const char* tapeParameterForQueueIndex (std::int32_t queueIndex) noexcept;
} // namespace ExternalNames
