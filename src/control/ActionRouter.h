#pragma once

#include "clock/BlockClock.h"
#include "clock/Transport.h"
#include "control/LooperModel.h"
#include "control/TapeRequests.h"
#include "core/Commands.h"
#include "core/TapeRecords.h"
#include "engine/CommandSchedule.h"
#include "params/GlobalControls.h"
#include "worker/TimeStretchWorker.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

/** The looper's one command layer: the window, the MIDI map, the OSC server and the processor's
    timer hand it tape, global and group actions. It decides whether an action is accepted in
    the tape's present state, finds the tape by its number on the grid, does the message thread's
    part (host parameters, the Copy/Move mark, the transport) and hands the audio thread's part
    over as a request word or a queued command. Its second half sets, queues and reads host
    parameters by their external names.

    Every refusal is a result, never an exception, and leaves nothing behind, but for two things
    that come before the state is looked at: a start or capture always asks the transport to
    start, and a queued one does so even when the queue turns out full.

    Message thread only. */
class ActionRouter final
{
public:
    /** What the router reads and acts on, all owned by the processor. */
    struct Parts
    {
        LooperModel& model;
        TapeArray& tapes;
        GlobalControls& controls;
        Transport& transport;
        TapeRequests& requests;
        CommandQueue& queue;
        juce::AudioProcessorValueTreeState& parameters;
        const MeterSnapshot& meter;
        TimeStretchWorker& worker;
    };

    /** The parts may still be under construction: the router touches none of them here. */
    explicit ActionRouter (Parts parts) noexcept : p (parts) {}

    /** Told about a tape action that was carried out (result done). applyLoopCommand does not
        call it: whoever applied the action does, so an action is echoed once by its sender. */
    std::function<void (const LoopCommand&, CommandResult)> onLoopAction;
    /** Called by applyGlobalCommand after a global action it applied. */
    std::function<void (const GlobalCommand&, CommandResult)> onGlobalAction;
    /** Called once by applyGroupCommand for a group that exists. */
    std::function<void (const GroupCommand&, CommandResult)> onGroupAction;

    //==============================================================================
    /** Applies a tape action at once. done, refused (the tape's state, the mark or a limit), or
        noSuchTarget (no tape with that number, or an unknown type). */
    [[nodiscard]] CommandResult applyLoopCommand (const LoopCommand& command);

    /** Hands a StartRecord, StopRecord, Capture, Clear, Reverse or ResetPhase to the audio thread
        for the next line of grid (below 1 a note value, else bars); sequence comes back with its
        acknowledgement. Any other type, and a full queue, is refused. */
    [[nodiscard]] CommandResult queueLoopCommand (const LoopCommand& command, double grid, std::int32_t sequence);

    /** Applies a global action; an action that does not apply (a tempo that is no number, a
        start the transport turns down, a halving while another ratio waits) changes nothing and
        calls no listener. */
    void applyGlobalCommand (const GlobalCommand& command);

    /** The numbers of the group's tapes in number order, or nothing for an index outside the
        group list. Numbers are counted up to the first that names no present tape. */
    [[nodiscard]] std::optional<std::vector<int>> tapesOfGroup (int groupIndex) const;

    /** Applies a group action to each tape of the group, then calls onGroupAction once. */
    void applyGroupCommand (const GroupCommand& command);

    //==============================================================================
    /** The tape index that a tape number names: the occupied cell at that place among the
        occupied cells of the rows and columns in use, read row by row. Nothing when there is no
        such cell, it holds no tape index 0..3, or that tape is not present. */
    [[nodiscard]] std::optional<int> tapeIndexOfNumber (int tapeNumber) const noexcept;

    /** The number of a tape index's cell, -1 when no cell in use holds it. */
    [[nodiscard]] int tapeNumberOf (int tapeIndex) const noexcept;

    /** A tape's stop, then and merge choices: its first group's unless the tape keeps its own. */
    struct ActionChoices
    {
        bool closeNow = false;
        bool endInOverdub = false;
        bool mergeRepeat = true;
    };
    [[nodiscard]] ActionChoices effectiveChoices (int tapeIndex) const noexcept;

    //==============================================================================
    /** A parameter's plain value, and whether it could be read. */
    struct ParameterValue
    {
        float value = 0.0f;
        bool valid = false;
    };

    /** A parameter's plain range, whether it is an on/off switch, and whether it was found. */
    struct ParameterRange
    {
        float start = 0.0f;
        float end = 0.0f;
        bool isSwitch = false;
        bool valid = false;
    };

    /** Sets a tape parameter by external name from a plain value (snapped and held to its
        range) as one change without a gesture. noSuchTarget for an unknown name, a tape number
        that names no present tape, or a value that is not a finite number. */
    [[nodiscard]] CommandResult setTapeParameter (int tapeNumber, const juce::String& externalName, float plainValue);

    /** The same through the global names. */
    [[nodiscard]] CommandResult setGlobalParameter (const juce::String& externalName, float plainValue);

    /** Queues a tape parameter change for the next line of grid; the host parameter follows
        when the audio thread acknowledges it. "Quantize", and a full queue, are refused. */
    [[nodiscard]] CommandResult queueTapeParameter (int tapeNumber, const juce::String& externalName, float plainValue,
                                                    double grid, std::int32_t sequence);

    [[nodiscard]] ParameterValue tapeParameterValue (int tapeNumber, const juce::String& externalName) const;
    [[nodiscard]] ParameterValue globalParameterValue (const juce::String& externalName) const;

    /** Tape ranges are read from tape 0's parameter: the four tapes' ranges are the same. */
    [[nodiscard]] ParameterRange tapeParameterRange (const juce::String& externalName) const;
    [[nodiscard]] ParameterRange globalParameterRange (const juce::String& externalName) const;

    [[nodiscard]] LooperModel& getModel() const noexcept { return p.model; }

    /** Two layer counts above this together cannot be merged. */
    static constexpr int maxMergedLayers = 128;

    /** Merge lengths whose ratio is this close to a whole number repeat exactly. */
    static constexpr double wholeRatioTolerance = 1e-6;

private:
    [[nodiscard]] CommandResult startOrCapture (int tapeIndex, const LoopCommand& command, const ActionChoices& choices,
                                                bool queued, std::int32_t& word);
    [[nodiscard]] std::int32_t stopWord (const LoopCommand& command, const ActionChoices& choices) const noexcept;
    [[nodiscard]] CommandResult copyOrMove (int tapeIndex, bool move);
    [[nodiscard]] CommandResult pasteOrMerge (int tapeIndex, const LoopCommand& command, const ActionChoices& choices);
    [[nodiscard]] TapeState stateOf (int tapeIndex) const noexcept;
    [[nodiscard]] bool isPresent (int tapeIndex) const noexcept;
    [[nodiscard]] bool applyTempoRatio (double ratio);

    Parts p;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ActionRouter)
};

/** Sets a global parameter by its external name: the free form that OSC and MIDI call. */
[[nodiscard]] inline CommandResult setGlobalParameterByAlias (ActionRouter& router, const juce::String& externalName,
                                                              float plainValue)
{
    return router.setGlobalParameter (externalName, plainValue);
}
