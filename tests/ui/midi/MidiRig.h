#pragma once

// MIDI learn on a real prepared processor with its window at 1200 × 760: four tapes on the grid,
// each with its face, and MIDI learn open. MIDI reaches the plug-in as a host delivers it, in the
// buffer of processBlock; the map's tick, asked for by the worker's pass, takes it.

#include "remote/MidiActions.h"
#include "remote/MidiMap.h"
#include "ui/midi/MidiMapOverlay.h"
#include "ui/midi/MidiPanel.h"
#include "ui/midi/MidiScenes.h"
#include "ui/shell/EditorRig.h"
#include "ui/tapes/LoopTape.h"

#include <array>
#include <memory>
#include <sstream>
#include <string>

namespace miditest
{
inline int action (const char* id)
{
    return zarn::findMidiAction (id);
}

inline MidiMap::Binding binding (const char* id, int index, MidiMap::MessageType type, int channel, int number, float low, float high)
{
    return { action (id), index, type, channel, number, low, high };
}

/** The bound message of a (target, index), as the window writes it; empty when unbound. */
inline juce::String boundMessage (const MidiMap& map, int target, int index)
{
    for (const auto& live : map.getBindings())
        if (live.binding.target == target && live.binding.index == index)
            return describeMidiSource (live.binding);
    return {};
}

/** A synthesised left press at a point of a component, as the framework reports it. */
inline juce::MouseEvent pressAt (juce::Component& component, juce::Point<int> at)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), at.toFloat(), juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
             0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component, now, at.toFloat(), now, 1, false };
}

/** The window of a prepared processor with all four tapes on the first row of the grid, each
    with its face in the window's strip. */
class LearnRig : public editortest::EditorRig
{
public:
    LearnRig()
    {
        editor->setVisible (true); // as on screen: the framework's own hit search skips a hidden window
        addFourTapes (*editor);
        blocks (2);
        for (int tape = 0; tape < numTapes; ++tape)
            faces[(std::size_t) tape] = editor->loopStrip.getFace (tape);
    }

    KorvalAudioProcessorEditor& window() { return *editor; }
    MidiMap& map() { return processor.getMidiMap(); }
    MidiMapOverlay& overlay() { return *editor->midiOverlay; }
    MidiPanel& panel() { return *editor->midiPanel; }

    /** Opens MIDI learn and lets the window poll once. */
    void openLearn()
    {
        editor->setMidiOpen (true);
        tick (zarn::platform::nowMs());
    }

    TapeKey& armKey (int tape) { return faces[(std::size_t) tape]->getKey (LoopCommand::Type::startRecord); }

    /** The centre of a component in the window's coordinates. */
    juce::Point<int> centreOf (juce::Component& component)
    {
        return editor->getLocalArea (&component, component.getLocalBounds()).getCentre();
    }

    /** A press on the overlay at a point of the window, as the framework delivers it when the
        overlay takes the point. */
    void pressOverlay (juce::Point<int> at) { overlay().mouseDown (pressAt (overlay(), at)); }

    /** The mark drawn for a control, or nullptr. */
    const MidiMapOverlay::Mark* markOf (juce::Component& control)
    {
        const auto bounds = editor->getLocalArea (&control, control.getLocalBounds());
        for (const auto& mark : overlay().getMarks())
            if (mark.bounds == bounds)
                return &mark;
        return nullptr;
    }

    /** One block of quiet input carrying MIDI, as a host hands it over. */
    void blockWithMidi (juce::MidiBuffer midi)
    {
        juce::AudioBuffer<float> quiet (processor.getTotalNumOutputChannels(), editortest::blockSize);
        quiet.clear();
        processor.processBlock (quiet, midi);
    }

    std::array<LoopTape*, numTapes> faces {}; // the strip's own
};

/** A binding's message and range in one line ("CC 1/7 1..127", "note 2/60 5..100"), so a test
    compares all of them in one assertion that prints what it found. */
inline std::string messageAndRange (const MidiMap::Binding& binding)
{
    std::ostringstream text;
    text << (binding.type == MidiMap::MessageType::note ? "note " : "CC ") << binding.channel << "/" << binding.number << " "
         << binding.low << ".." << binding.high;
    return text.str();
}
} // namespace miditest
