#pragma once

// Puts a tape face's processor into a state without running audio: the fields the face polls
// are written as the audio thread and the command layer would leave them. For the face's
// tests and its gallery scenes; tests that need the real road (keys, scratching) drive
// processBlock instead.

#include "plugin/KorvalAudioProcessor.h"
#include "ui/tapes/LoopTape.h"

#include <functional>
#include <vector>

namespace facetest
{
/** A clock that the test steps, and delayed calls that run when it passes their time. */
struct SteppedClock
{
    double now = 1000.0;
    bool buttonHeld = true;

    struct Call
    {
        double dueMs;
        std::function<void()> call;
    };
    std::vector<Call> calls;

    FaceEnvironment environment()
    {
        return { [this]
                 { return now; },
                 [this] (int delayMs, std::function<void()> call)
                 { calls.push_back ({ now + delayMs, std::move (call) }); },
                 [this]
                 { return buttonHeld; } };
    }

    /** Moves the time on and runs the calls that fell due, in order. */
    void advance (double ms)
    {
        now += ms;
        for (size_t i = 0; i < calls.size();)
            if (calls[i].dueMs <= now)
            {
                auto call = std::move (calls[i].call);
                calls.erase (calls.begin() + (std::ptrdiff_t) i);
                call();
            }
            else
            {
                ++i;
            }
    }
};

/** Writes what the face reads of one tape and of the transport. */
struct Stage
{
    KorvalAudioProcessor& processor;

    Tape& tape (int index) { return processor.getTapes()[(std::size_t) index]; }

    Stage& state (int index, TapeState s, double lengthBeats = 8.0)
    {
        tape (index).controls.present.store (true);
        tape (index).audio.state.store (s);
        tape (index).controls.lengthBeats.store (lengthBeats);
        return *this;
    }

    Stage& reversed (int index, bool on)
    {
        tape (index).controls.reverse.store (on);
        return *this;
    }

    /** The transport plays and the host plays (or free-run is on). */
    Stage& running (bool on)
    {
        processor.getTransport().state.playing.store (on);
        processor.getTransport().state.hostPlaying.store (on);
        return *this;
    }

    Stage& marked (int index, bool move)
    {
        processor.getModel().clipboard = { index, move };
        return *this;
    }

    Stage& colour (int index, int colourIndex)
    {
        processor.getModel().tapeSettings[(std::size_t) index].colour = colourIndex;
        return *this;
    }

    /** A group of the given colour holding just this tape (or no group for -1). */
    Stage& grouped (int index, int groupColour)
    {
        auto& groups = processor.getModel().groups.groups;
        groups.clear();
        if (groupColour >= 0)
        {
            TapeGroup group;
            group.name = "Drums";
            group.colour = groupColour;
            group.tapes = 1u << index;
            groups.push_back (group);
        }
        return *this;
    }
};
} // namespace facetest
