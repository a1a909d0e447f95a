#pragma once

// The settings panel as a musician meets it: in the real window (1200 × 800) of a prepared
// processor driven block by block, with the process-wide values a test may change put back
// afterwards.

#include "core/DiagnosticTrace.h"
#include "memory/MemoryBudget.h"
#include "ui/shell/EditorRig.h"

#include <cmath>

namespace panelstest
{
/** Puts back the history budget and the trace switch, which every instance of the process shares. */
class ProcessWideValues
{
public:
    ~ProcessWideValues()
    {
        zarn::MemoryBudget::setBudgetMegabytes (budget / zarn::MemoryBudget::bytesPerMegabyte);
        zarn::DiagnosticTrace::instance().setEnabled (traceOn);
    }

private:
    std::int64_t budget = zarn::MemoryBudget::budgetBytes();
    bool traceOn = zarn::DiagnosticTrace::instance().isEnabled();
};

/** The window at 1200 × 800 with its settings panel. */
class SettingsRig : public editortest::EditorRig
{
public:
    SettingsRig() { editor->setSize (1200, 800); }

    SettingsPanel& panel() { return editor->settingsPanel; }
    ProjectsPage& page() { return editor->settingsPanel.projectsPage; }

    /** A tick of the processor's and the window's timers now. */
    void tick() { EditorRig::tick (zarn::platform::nowMs()); }

    /** A click as the button's own, delivered. */
    static void click (juce::Button& button)
    {
        button.triggerClick();
        uitest::dispatchPendingMessages();
    }

    /** Blocks of a steady sine at the input; a playing host moves on by each. */
    void soundBlocks (int count)
    {
        juce::AudioBuffer<float> block (processor.getTotalNumOutputChannels(), editortest::blockSize);
        for (int i = 0; i < count; ++i)
        {
            block.clear();
            for (int s = 0; s < editortest::blockSize; ++s)
            {
                const auto value = 0.5f * (float) std::sin (0.05 * (double) (inputPosition + s));
                block.setSample (0, s, value);
                block.setSample (1, s, value);
            }
            inputPosition += editortest::blockSize;
            juce::MidiBuffer midi;
            processor.processBlock (block, midi);
            lastOutput.makeCopyOf (block);
            if (host.playing)
                host.timeInSamples += editortest::blockSize;
        }
    }

    [[nodiscard]] TapeState state (int tape) { return processor.getTapes()[(std::size_t) tape].audio.state.load(); }

    /** Runs blocks and timer ticks until the condition holds; false after a few seconds. */
    template <typename Condition>
    bool blocksUntil (Condition&& condition, int longest = 400)
    {
        for (int i = 0; i < longest && ! condition(); ++i)
        {
            soundBlocks (1);
            tick();
        }
        return condition();
    }

    juce::AudioBuffer<float> lastOutput;
    std::int64_t inputPosition = 0;

private:
    ProcessWideValues processWide;
};
} // namespace panelstest
