#pragma once

#include "clock/BlockClock.h"
#include "clock/TransportState.h"
#include "control/ActionRouter.h"
#include "control/LooperModel.h"
#include "core/Commands.h"
#include "core/TapeRecords.h"
#include "params/GlobalControls.h"
#include "remote/OscAddresses.h"
#include "remote/OscConfig.h"
#include "remote/OscTransport.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

/** Everything the OSC server sends to its clients: tape states, play positions, the tape marked
    by Copy or Move, the host-sync state, parameter values, and echoes of actions performed from
    any surface. The per-address feedback settings of the configuration decide what is sent and
    for which tapes; nothing else is ever sent. Broadcasts are compared with the memory of what
    was last broadcast, so a steady looper sends nothing but the play positions of playing tapes.

    Packets are queued on the transport's clients under a key (the address, or "#PlayHead" for
    the bundle of play positions): a newer packet replaces one that has not left yet, so a slow
    client never makes a list grow.

    Message thread only. */
class OscFeedback final
{
public:
    /** What the feedback reads, all owned by the processor and the server. */
    struct Parts
    {
        ActionRouter& router;
        const LooperModel& model;
        const TapeArray& tapes;
        const GlobalControls& controls;
        const TransportState& transport;
        const MeterSnapshot& meter;
        zarn::OscTransport& clients;
        const OscConfig& config;
    };

    /** The key of the play-position bundle in a client's pending list. */
    static constexpr const char* playHeadKey = "#PlayHead";

    explicit OscFeedback (Parts parts) noexcept : p (parts) {}

    /** Every value is broadcast again on the next tick (the feedback map changed, or the
        server restarted). */
    void forgetSentValues();

    /** One tick's broadcast of what changed: parameter values, states, the clipboard mark, the
        host-sync value, and one bundle of the play positions that moved. */
    void sendChanges();

    /** Every enabled value to one client (a new client, or its "/Refresh"); the play positions
        go to everyone with the next tick's bundle. */
    void refreshClient (int client);

    /** client -1: a broadcast of what changed; else every value to that client. */
    void sendStates (int client);
    void sendClipboard (int client);
    void sendSync (int client, bool force);

    /** The message a client would send to perform the action, to every client whose feedback
        settings enable it. A global SyncHostTempo sends the sync value instead. */
    void echoLoopAction (const LoopCommand& command);
    void echoGlobalAction (const GlobalCommand& command);
    void echoGroupAction (const GroupCommand& command);

    /** The feedback gate of one table entry for one tape number (-1: none). */
    [[nodiscard]] bool isAddressEnabled (const zarn::OscAddress& entry, int tapeNumber) const;

    /** A parameter entry's plain value; the tempo while none is known is readable and NaN. */
    [[nodiscard]] ActionRouter::ParameterValue readParameterValue (const zarn::OscAddress& entry, int tapeNumber) const;

    /** Sends a parameter value under its address (and its alias's), to every client but
        leaveOut (-1: nobody), or only to client only (when 0 or more). */
    void sendParameterValue (const zarn::OscAddress& entry, int tapeNumber, float value, int leaveOut, int only);

    /** Remembers a value as broadcast, so the next tick does not send it again. */
    void rememberValue (int entryIndex, int tapeNumber, float value) { sentValues[{ entryIndex, tapeNumber }] = value; }

    /** The play position of a tape in its loop, 0 to 1. */
    [[nodiscard]] double playPosition (int tapeIndex) const noexcept;

    /** Whether two parameter values count as equal (both NaN, or within a millionth of the
        larger of the old value and 1). */
    [[nodiscard]] static bool sameValue (float newValue, float oldValue) noexcept;

    /** The message of a value: one float, or the text "---" when the value is not a number. */
    [[nodiscard]] static zarn::OscMessage makeFloatMessage (std::string address, float value);

private:
    /** Where a tape number stands: its slot, -1 when no cell has that number. */
    struct TapeAtNumber
    {
        int slot = -1;
        bool present = false; // a slot 0..3 whose tape exists
    };

    [[nodiscard]] std::vector<int> slotsOnGrid() const;
    [[nodiscard]] TapeAtNumber tapeAt (int tapeNumber) const;
    [[nodiscard]] juce::String aliasOfSlot (int slot) const;
    [[nodiscard]] static const char* stateWord (TapeState state, bool transportRuns) noexcept;
    void echoAddress (const zarn::OscAddress& entry, int number, zarn::OscExampleArgs args,
                      const std::optional<zarn::OscArgument>& extra, int client);
    void queueEchoMessage (const zarn::OscAddress& entry, const zarn::OscExampleArgs& args,
                           const std::optional<zarn::OscArgument>& extra, int client);
    void queue (const zarn::OscMessage& message, int leaveOut, int only);
    void sendParameterValues (int client);
    void sendPlayHeads();

    Parts p;

    // The memory of what was broadcast (never of what went to one client).
    std::map<int, std::string> sentStates;           // tape number -> state word
    std::map<int, float> sentPlayHeads;              // tape number -> position
    int sentClipboardTape = -1;                      // -2 after a forget: matches no real mark
    std::string sentClipboardKind;                   // "copy", "move" or empty
    int sentSync = -1;                               // -1: none yet
    std::map<std::pair<int, int>, float> sentValues; // (entry index, tape number or -1) -> value

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OscFeedback)
};
