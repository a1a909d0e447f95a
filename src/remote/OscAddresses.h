#pragma once

#include "core/Commands.h"
#include "remote/OscCodec.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

/** The one table of every OSC address the looper understands or sends, with the command or
    parameter each stands for and the texts the reference panel shows. The dispatcher matches
    received addresses against it, the feedback builds every outgoing address from it, and
    requests, echoes and the panel refer to an entry by its place (0 to 37). Feedback
    settings are keyed by an entry's pattern text. */
namespace zarn
{
/** What an address does, and which way it goes. */
enum class OscAddressKind : std::uint8_t
{
    tapeCommand = 0,     // received, "<n>": a LoopCommand on one tape; echoed
    globalCommand = 1,   // received: a GlobalCommand; echoed ("/SyncHostTempo" is also sent as a value)
    tapeParameter = 2,   // received, "<n>": a parameter write on one tape; the value is sent back
    globalParameter = 3, // received: a global parameter write; the value is sent back
    groupCommand = 4,    // received, "<g>": a GroupCommand on one group; echoed
    groupParameter = 5,  // received, "<g>": a GroupCommand with a value; echoed
    refresh = 6,         // received: every value is sent again to the asking client
    playHead = 7,        // sent only, "<n>"
    tapeState = 8,       // sent only, "<n>"
    clipboard = 9        // sent only: the tape marked by Copy or Move
};

/** Kinds whose feedback can be limited to chosen tapes. */
[[nodiscard]] constexpr bool isPerTapeKind (OscAddressKind kind) noexcept
{
    return kind == OscAddressKind::tapeCommand || kind == OscAddressKind::tapeParameter
           || kind == OscAddressKind::playHead || kind == OscAddressKind::tapeState;
}

/** One entry of the table. Every text is a UTF-8 constant that lives as long as the program. */
struct OscAddress
{
    OscAddressKind kind = OscAddressKind::tapeCommand;
    const char* pattern = "";                                               // "<n>" stands for a tape (its number or alias), "<g>" for a group; at most one
    const char* argumentHelp = "";                                          // the argument summary shown to the user; may be empty
    const char* help = "";                                                  // the one-line description shown to the user
    LoopCommand::Type tapeCommand = LoopCommand::Type::startRecord;         // kind tapeCommand only
    GlobalCommand::Kind globalCommand = GlobalCommand::Kind::syncHostTempo; // kind globalCommand only
    const char* parameterName = nullptr;                                    // the external parameter name of the parameter kinds
    GroupCommand::Op groupOp = GroupCommand::Op::clear;                     // the group kinds only
};

static constexpr std::size_t oscAddressCount = 38;

/** The table, in its fixed order. Built once on first use; any thread may read it. */
[[nodiscard]] const std::array<OscAddress, oscAddressCount>& oscAddressTable();

/** The entry's pattern with its placeholder replaced by alias when that is not empty, else by
    the decimal text of index. A pattern without a placeholder comes back unchanged. */
[[nodiscard]] std::string expandOscAddress (const OscAddress& entry, int index, std::string_view alias = {});

/** The choices of one example (or echo) of an entry. */
struct OscExampleArgs
{
    std::string target;           // replaces "<n>" or "<g>": a tape number, an alias, a group number, or a pattern such as "*"
    std::int32_t stopChoice = 0;  // 0 none, 1 "bar", 2 "press"
    std::int32_t thenChoice = 0;  // 0 none, 1 "play", 2 "overdub"
    std::string source;           // the source tape of Paste or Merge; empty for none
    std::int32_t mergeChoice = 0; // 0 none, 1 "once", 2 "repeat"
    float value = 0.0f;           // SetTempo's tempo, a parameter value, Start's play flag; below 0 for StartAll: "setting"
    float glide = 0.0f;           // SetTempo's glide in seconds; 0 for none
    double grid = 0.0;            // the "~" suffix in bars; 0 for none
};

/** The message a client would send to perform the entry with these choices: the feedback's
    echoes of performed commands and the reference panel's examples. Allocates. */
[[nodiscard]] OscMessage buildOscExamples (const OscAddress& entry, const OscExampleArgs& args);
} // namespace zarn
