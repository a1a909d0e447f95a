/*
 * Builds the one fixed table of OSC addresses and turns an entry into a concrete address or an
 * example message. Small factory helpers each fill one OscAddress, setting only the field its kind
 * uses and leaving the rest at their defaults. buildTable lists the entries in their fixed order,
 * and oscAddressTable builds that list once in a function-local static. expandOscAddress and
 * buildOscExamples both go through replacePlaceholder, which substitutes the first placeholder.
 * buildOscExamples then appends a "~" grid suffix and whatever arguments the entry's kind and
 * command take.
 */
#include "remote/OscAddresses.h"

#include <cstdio>
#include <utility>

namespace zarn
{
namespace
{
using Kind = OscAddressKind;
using Tape = LoopCommand::Type;
using Global = GlobalCommand::Kind;
using Group = GroupCommand::Op;

// Only tapeCommand is set among the command fields; globalCommand and groupOp keep their defaults,
// and parameterName stays nullptr.
OscAddress tapeCommand (const char* pattern, const char* argumentHelp, Tape command, const char* help)
{
    OscAddress entry;
    entry.kind = Kind::tapeCommand;
    entry.pattern = pattern;
    entry.argumentHelp = argumentHelp;
    entry.help = help;
    entry.tapeCommand = command;
    return entry;
}

OscAddress globalCommand (const char* pattern, const char* argumentHelp, Global command, const char* help)
{
    OscAddress entry;
    entry.kind = Kind::globalCommand;
    entry.pattern = pattern;
    entry.argumentHelp = argumentHelp;
    entry.help = help;
    entry.globalCommand = command;
    return entry;
}

// Serves both tape and global parameters, so the kind is passed in; parameterName is the external
// name the dispatcher writes to.
OscAddress parameter (Kind kind, const char* pattern, const char* argumentHelp, const char* name, const char* help)
{
    OscAddress entry;
    entry.kind = kind;
    entry.pattern = pattern;
    entry.argumentHelp = argumentHelp;
    entry.help = help;
    entry.parameterName = name;
    return entry;
}

// The kind chooses between groupCommand and groupParameter; the same Op field holds the group
// action in both cases.
OscAddress group (Kind kind, const char* pattern, const char* argumentHelp, Group op, const char* help)
{
    OscAddress entry;
    entry.kind = kind;
    entry.pattern = pattern;
    entry.argumentHelp = argumentHelp;
    entry.help = help;
    entry.groupOp = op;
    return entry;
}

// Used for entries that stand for no command or parameter (refresh and the sent-only kinds); only
// the kind and the texts are set.
OscAddress other (Kind kind, const char* pattern, const char* argumentHelp, const char* help)
{
    OscAddress entry;
    entry.kind = kind;
    entry.pattern = pattern;
    entry.argumentHelp = argumentHelp;
    entry.help = help;
    return entry;
}

// Other code refers to entries by their place in this list, so new entries change those places.
// More than oscAddressCount initialisers fail to compile; fewer would leave default entries at the
// end.
std::array<OscAddress, oscAddressCount> buildTable()
{
    return { {
        tapeCommand ("/StartRecord/<n>", "", Tape::startRecord,
                     "Arm: the take starts on the next beat (or the loop threshold)."),
        tapeCommand ("/StopRecord/<n>", "[press|bar] [play|overdub]", Tape::stopRecord,
                     "Stop the take. Stop ends: at the press or on the bar; then: play or keep overdubbing. Left out: the tape's own setting."),
        tapeCommand ("/Capture/<n>", "[play|overdub]", Tape::capture,
                     "Capture the last loop length from the buffer; then: play or keep overdubbing."),
        tapeCommand ("/Clear/<n>", "", Tape::clear, "Clear the tape."),
        tapeCommand ("/Reverse/<n>", "", Tape::reverse, "Toggle reverse, where the tape is."),
        tapeCommand ("/ResetPhase/<n>", "", Tape::resetPhase, "The tape's phase offset back to none."),
        tapeCommand ("/Copy/<n>", "", Tape::copy,
                     "Mark the tape to copy: Paste or Merge on another takes its loop. Again: cancel."),
        tapeCommand ("/Move/<n>", "", Tape::move,
                     "Mark the tape to move: Paste or Merge on another takes its loop and empties it. Again: cancel."),
        tapeCommand ("/Paste/<n>", "[string tape]", Tape::paste,
                     "Replace the tape's loop with the marked tape's, or with a copy of the named tape's (index or alias)."),
        tapeCommand ("/Merge/<n>", "[string tape] [repeat|once]", Tape::merge,
                     "Add the marked tape's loop (or a copy of the named tape's) to this one. Different lengths: the shorter repeats to fill or plays once per lap; left out: the tape's own setting."),
        tapeCommand ("/Strip/<n>", "", Tape::strip, "Clear every other tape."),

        parameter (Kind::tapeParameter, "/SetParameter/<n>/Input_Volume", "float 0–1", "Input_Volume",
                   "Input volume (1 = 0 dB)."),
        parameter (Kind::tapeParameter, "/SetParameter/<n>/Output_Volume", "float 0–1", "Output_Volume",
                   "Output volume (1 = 0 dB)."),
        parameter (Kind::tapeParameter, "/SetParameter/<n>/Mute", "0|1", "Mute",
                   "Mute off or on; the output volume is kept."),
        parameter (Kind::tapeParameter, "/SetParameter/<n>/Feedback", "float 0–1", "Feedback",
                   "Feedback: how much of each pass is kept."),
        parameter (Kind::tapeParameter, "/SetParameter/<n>/Length", "float beats", "Length",
                   "Loop length in quarter-note beats, exactly (1 bar is 3 in 3/4 or 6/8): the last beats as heard."),
        parameter (Kind::tapeParameter, "/SetParameter/<n>/Reverse", "0|1", "Reverse", "Reverse off or on."),
        parameter (Kind::tapeParameter, "/SetParameter/<n>/Phase_Offset", "float 0–1", "Phase_Offset",
                   "Phase offset: ±half the loop, 0.5 = none."),

        globalCommand ("/SyncHostTempo", "none; sends int 0|1", Global::syncHostTempo,
                       "Adopt the host's tempo. Sends 1 while synced to the host, 0 when not (the tempo unset, or the tapes' own), when it changes and after every press."),
        globalCommand ("/Init", "", Global::init, "Clear every tape; the tempo becomes unset."),
        globalCommand ("/SetTempo", "float bpm [float glide seconds]", Global::setTempo,
                       "Set or glide the tempo: the host follows through Ableton Link; without a peer the tapes run on it, off the host's grid."),
        globalCommand ("/TempoDouble", "", Global::tempoDouble, "Double the tempo; the loops keep their time."),
        globalCommand ("/TempoHalve", "", Global::tempoHalve, "Halve the tempo; the loops keep their time."),
        globalCommand ("/StartAll", "[setting]", Global::startAll,
                       "Put the host's bar 1 on the press (Ableton Link): exactly at the press; with ~<bars> (below a bar), on that grid nearest the press; with \"setting\", as the settings choose."),
        globalCommand ("/ResetPhase", "", Global::resetPhase, "The global phase offset back to none."),
        globalCommand ("/Start", "1|0", Global::start,
                       "1: play, every tape from its top on Start quantization's grid, or ~'s (stopped, it waits for the host as Play does); 0: stop."),
        globalCommand ("/Stop", "", Global::stop, "Stop: every tape silent at its top, takes cancelled."),

        parameter (Kind::globalParameter, "/SetParameter/Tempo", "float bpm", "Tempo",
                   "The tempo (through Ableton Link, or the tapes' own without a peer)."),
        parameter (Kind::globalParameter, "/SetParameter/Phase_Offset", "float 0–1", "Phase_Offset",
                   "Global phase offset: ±half a bar, 0.5 = none."),
        parameter (Kind::globalParameter, "/Link", "0|1", "Ableton_Link", "Ableton Link off or on (join the session)."),

        group (Kind::groupCommand, "/Group/<g>/Clear", "", Group::clear,
               "Clear every tape in the group (groups by number: their place in the list, from 0)."),
        group (Kind::groupCommand, "/Group/<g>/Reverse", "", Group::reverseEach,
               "Reverse every tape in the group: each turns around."),
        group (Kind::groupParameter, "/Group/<g>/SetParameter/Mute", "0|1", Group::setMute,
               "Mute (1) or unmute (0) every tape in the group."),
        group (Kind::groupParameter, "/Group/<g>/SetParameter/Reverse", "0|1", Group::setReverse,
               "Every tape in the group reversed (1) or forward (0)."),

        other (Kind::refresh, "/Refresh", "", "Send every value again."),
        other (Kind::tapeState, "/State/<n>", "string empty|armed|recording|closing|looping|stopped (sent)",
               "A tape's state, when it changes: empty, armed (waiting for the threshold), recording, closing (a Stop or Capture waiting for its line), looping, or stopped (a loop while the transport is stopped)."),
        other (Kind::playHead, "/PlayHead/<n>", "float 0–1 (sent)",
               "Where a playing tape is in its loop, ~30 times a second."),
        other (Kind::clipboard, "/Clipboard", "int tape, string copy|move (sent)",
               "The tape marked by Copy or Move (-1, \"\": none), when it changes."),
    } };
}

// Where the placeholder sits: the first "<n>", or when there is none the first "<g>".
std::string_view::size_type findPlaceholder (std::string_view pattern) noexcept
{
    // Both placeholders are three characters long, which placeholderLength relies on.
    static constexpr std::string_view tapePlaceholder = "<n>";
    static constexpr std::string_view groupPlaceholder = "<g>";
    // A pattern shorter than three characters cannot hold either placeholder.
    if (pattern.size() < tapePlaceholder.size())
        return std::string_view::npos;
    // "<n>" is tried first; a pattern holds at most one placeholder, so "<g>" is only looked for
    // when "<n>" is absent.
    const auto tape = pattern.find (tapePlaceholder);
    return tape != std::string_view::npos ? tape : pattern.find (groupPlaceholder);
}

// Length of both "<n>" and "<g>"; replacePlaceholder skips this many characters after the match.
constexpr std::string_view::size_type placeholderLength = 3;

// Example: "/Group/<g>/Clear" with "2" finds the placeholder at 7, then joins "/Group/", "2" and
// "/Clear" into "/Group/2/Clear".
std::string replacePlaceholder (std::string_view pattern, std::string_view replacement)
{
    const auto at = findPlaceholder (pattern);
    if (at == std::string_view::npos)
        return std::string (pattern);

    std::string address;
    // The result is pattern.size() - 3 + replacement.size() long, so this reservation always
    // covers it.
    address.reserve (pattern.size() + replacement.size());
    address.append (pattern.substr (0, at));
    address.append (replacement);
    address.append (pattern.substr (at + placeholderLength));
    return address;
}

// Builds a numeric argument; the tag ('f' or 'i') tells the codec how to encode the number.
OscArgument argument (char tag, double number)
{
    OscArgument a;
    a.tag = tag;
    a.number = number;
    return a;
}

// 1 picks the first word and 2 the second; any other value gives nullptr, which addWord skips, so
// an unset choice adds no argument.
const char* choiceWord (std::int32_t choice, const char* one, const char* two) noexcept
{
    return choice == 1 ? one : choice == 2 ? two
                                           : nullptr;
}
} // namespace

const std::array<OscAddress, oscAddressCount>& oscAddressTable()
{
    // A function-local static is initialised once, on the first call, and C++ makes that
    // initialisation thread-safe, so later reads from any thread see the built table.
    static const auto table = buildTable();
    return table;
}

std::string expandOscAddress (const OscAddress& entry, int index, std::string_view alias)
{
    // An alias takes precedence over the index; with an empty alias, index 3 on "/Clear/<n>" gives
    // "/Clear/3".
    if (! alias.empty())
        return replacePlaceholder (entry.pattern, alias);
    return replacePlaceholder (entry.pattern, std::to_string (index));
}

OscMessage buildOscExamples (const OscAddress& entry, const OscExampleArgs& args)
{
    OscMessage message;
    message.address = replacePlaceholder (entry.pattern, args.target);

    // "%g" keeps at most six significant digits and drops trailing zeros: a grid of 0.25 appends
    // "/~0.25", and a grid of 2 appends "/~2".
    if (args.grid > 0.0)
    {
        char grid[32] = {};
        std::snprintf (grid, sizeof (grid), "%g", args.grid); // shortest form, six significant digits
        message.address += "/~";
        message.address += grid;
    }

    auto& arguments = message.arguments;
    // Skipping nullptr lets every optional word go through one call without checking first.
    const auto addWord = [&arguments] (const char* word)
    {
        if (word != nullptr)
            arguments.push_back (makeStringArgument (word));
    };

    switch (entry.kind)
    {
        case Kind::tapeCommand:
        {
            const auto command = entry.tapeCommand;
            // Arguments are pushed in the order the help text gives, stop choice before then
            // choice, for example "bar" then "play" for StopRecord.
            if (command == Tape::stopRecord)
                addWord (choiceWord (args.stopChoice, "bar", "press"));
            if (command == Tape::stopRecord || command == Tape::capture)
                addWord (choiceWord (args.thenChoice, "play", "overdub"));
            // The source comes before the merge word, and an empty source is left out, so a Merge
            // can carry only "once" or "repeat".
            if ((command == Tape::paste || command == Tape::merge) && ! args.source.empty())
                arguments.push_back (makeStringArgument (args.source));
            if (command == Tape::merge)
                addWord (choiceWord (args.mergeChoice, "once", "repeat"));
            break;
        }
        case Kind::globalCommand:
            if (entry.globalCommand == Global::setTempo)
            {
                // The tempo is always sent; the glide only when positive. For example, value 120
                // with glide 2 sends f 120, f 2, while glide 0 sends f 120 alone.
                arguments.push_back (argument ('f', args.value));
                if (args.glide > 0.0f)
                    arguments.push_back (argument ('f', args.glide));
            }
            else if (entry.globalCommand == Global::startAll)
            {
                // Only a negative value adds "setting"; any other value sends StartAll with no
                // argument.
                if (args.value < 0.0f)
                    addWord ("setting");
            }
            else if (entry.globalCommand == Global::start)
            {
                // The float flag becomes an int: 0.7 sends i 1, and 0.3 sends i 0.
                arguments.push_back (argument ('i', args.value >= 0.5f ? 1 : 0));
            }
            break;
        case Kind::tapeParameter:
        case Kind::globalParameter:
        case Kind::groupParameter:
            // Every parameter kind sends a single float, switches such as Mute included, so a
            // switch's example value is sent as 0.0 or 1.0.
            arguments.push_back (argument ('f', args.value));
            break;
        // Group commands and refresh take no arguments, and the sent-only kinds have none to give.
        case Kind::groupCommand:
        case Kind::refresh:
        case Kind::playHead:
        case Kind::tapeState:
        case Kind::clipboard:
            break;
    }
    return message;
}
} // namespace zarn
