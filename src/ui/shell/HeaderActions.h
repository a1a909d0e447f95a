#pragma once

#include "control/LooperModel.h"
#include "core/TapeRecords.h"
#include "ui/header/PhaseOffsetControl.h"

#include <cstdint>
#include <functional>

class KorvalAudioProcessor;

/** The header's global phase control: half a bar either way (a bar of at least a quarter beat,
    read at every call, so a new metre rescales the control at its next refresh), set through
    the external name "Phase_Offset" and reset with the global ResetPhase. Message thread. */
[[nodiscard]] PhaseOffsetControl::Hooks globalPhaseHooks (KorvalAudioProcessor& processor);

/** Whether another tape can be placed: an empty cell among the rows and columns in use, or
    room for another row. */
[[nodiscard]] bool gridHasRoom (const TapeGrid& grid) noexcept;

/** Puts the lowest tape slot not in use into the first empty cell in reading order, adding a
    row when every used cell is taken, and makes it present: in the model's mask at once
    (cancelling a removal the engine has not finished) and on the audio side. Does nothing and
    returns -1 when all four tapes are in use, the grid is full at 8 rows, or the slot already
    stands on the grid; else returns the slot. Message thread. */
int addLowestFreeTape (LooperModel& model, TapeArray& tapes);

/** Whole beats left until a waiting start on the Link clock, counting a part of a beat as one:
    0 when the start is due or past. Times in microseconds, tempo in BPM. */
[[nodiscard]] int countdownBeats (std::int64_t startMicros, std::int64_t nowMicros, double bpm) noexcept;
