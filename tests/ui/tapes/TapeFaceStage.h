#pragma once

// Puts a tape face's processor into a state without running audio: the fields the face polls
// are written as the audio thread and the command layer would leave them. For the face's
// tests and its gallery scenes; tests that need the real road (keys, scratching) drive
// processBlock instead.

#include "plugin/KorvalAudioProcessor.h"
#include "support/HostPlayHead.h"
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

/** A prepared processor that a steady host drives block by block, with a constant input. */
struct Rig
{
    explicit Rig (double sampleRate = 48000.0, int blockSize = 512) : block (blockSize)
    {
        host.sampleRate = sampleRate;
        processor.setPlayHead (&host);
        processor.prepareToPlay (sampleRate, blockSize);
        buffer.setSize (processor.getTotalNumOutputChannels(), blockSize);
    }

    ~Rig() { processor.releaseResources(); }

    void runBlock()
    {
        buffer.clear();
        for (int channel = 0; channel < 2; ++channel)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), 0.25f, block);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        if (host.playing)
            host.timeInSamples += block;
    }

    void runBlocks (int count)
    {
        for (int i = 0; i < count; ++i)
            runBlock();
    }

    void runToBeat (double beat)
    {
        while (host.beatAt (host.timeInSamples) < beat)
            runBlock();
    }

    [[nodiscard]] TapeState state (int tape) { return processor.getTapes()[(std::size_t) tape].audio.state.load(); }

    /** Records a loop of four beats on tape 0 through the command layer and plays on into it. */
    void recordLoop()
    {
        auto& router = processor.getActionRouter();
        LoopCommand command;
        command.tapeNumber = router.tapeNumberOf (0);
        command.type = LoopCommand::Type::startRecord;
        static_cast<void> (router.applyLoopCommand (command));
        runToBeat (host.beatAt (host.timeInSamples) + 4.5);
        command.type = LoopCommand::Type::stopRecord;
        command.stopChoice = 2; // at the press
        static_cast<void> (router.applyLoopCommand (command));
        for (int i = 0; i < 2000 && state (0) != TapeState::loop; ++i)
            runBlock();
        processor.timerTick();
    }

    HostPlayHead host;
    KorvalAudioProcessor processor;
    juce::AudioBuffer<float> buffer;
    int block;
};

/** A mouse event on a component at a position in its own units. */
inline juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> at, juce::Point<float> downAt, bool dragged = false)
{
    return { juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
             &component, &component, juce::Time::getCurrentTime(), downAt, juce::Time::getCurrentTime(), 1, dragged };
}

/** The child of a component with this name, or null. */
inline juce::Component* childNamed (juce::Component& parent, const juce::String& name)
{
    for (auto* child : parent.getChildren())
        if (child->getName() == name)
            return child;
    return nullptr;
}
} // namespace facetest
