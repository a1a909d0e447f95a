#pragma once

// What the tape settings panel's tests and gallery share: a processor prepared at 48 kHz with a
// 192 s recording buffer and played at 120 BPM by a fake host, three present tapes of which
// tape 2 sits first on the grid (so its number, 0, is not its index), and the panel of tape 2.

#include "ui/UiTestSupport.h"
#include "ui/header/HeaderRig.h"
#include "ui/panels/LoopPanel.h"

#include <functional>
#include <memory>

namespace paneltest
{
constexpr int shownTape = 2;
constexpr int panelWidth = 560;
constexpr int panelHeight = 754; // in a 1200 × 760 window

/** Puts tapes present on the first row of the grid, in the given order, each a loop of 4 beats. */
inline void standTapes (KorvalAudioProcessor& processor, std::initializer_list<int> order)
{
    auto& model = processor.getModel();
    model.grid.cells.fill (-1);
    int column = 0;
    for (const auto tape : order)
    {
        model.grid.cell (0, column++) = tape;
        model.presentMask.fetch_or (1u << tape);
        auto& record = processor.getTapes()[(std::size_t) tape];
        record.controls.present.store (true);
        record.controls.lengthBeats.store (4.0);
        record.audio.state.store (TapeState::loop);
    }
    ++model.grid.changeCount;
}

/** Records a loop of four beats on each present tape through the command layer (staged states
    give way to real ones) and plays on until every one loops; the host plays, and runBlocks
    plays that many blocks, of which blocksForTake last four and a half beats. */
inline void recordLoops (KorvalAudioProcessor& processor, int blocksForTake, const std::function<void (int)>& runBlocks)
{
    auto& router = processor.getActionRouter();
    const auto present = processor.getModel().presentMask.load();
    const auto each = [&] (LoopCommand::Type type)
    {
        for (int tape = 0; tape < numTapes; ++tape)
            if ((present & (1u << tape)) != 0)
            {
                LoopCommand command;
                command.type = type;
                command.tapeNumber = router.tapeNumberOf (tape);
                command.stopChoice = 2; // at the press
                static_cast<void> (router.applyLoopCommand (command));
            }
    };
    for (auto& tape : processor.getTapes())
        tape.audio.state.store (TapeState::empty);
    each (LoopCommand::Type::startRecord);
    runBlocks (blocksForTake);
    each (LoopCommand::Type::stopRecord);
    const auto allLoop = [&]
    {
        for (int tape = 0; tape < numTapes; ++tape)
            if ((present & (1u << tape)) != 0 && processor.getTapes()[(std::size_t) tape].audio.state.load() != TapeState::loop)
                return false;
        return true;
    };
    for (int i = 0; i < 2000 && ! allLoop(); ++i)
        runBlocks (1);
    processor.timerTick();
}

/** The processor playing, tapes 2, 0 and 1 on the grid, and tape 2's panel at 560 × 754. */
class PanelRig : public headertest::HeaderRig
{
public:
    PanelRig()
    {
        standTapes (processor, { shownTape, 0, 1 });
        tick();
        panel = std::make_unique<LoopPanel> (processor, shownTape);
        panel->setSize (panelWidth, panelHeight);
    }

    juce::RangedAudioParameter& tapeParameter (const char* name)
    {
        auto* parameter = processor.getParameterState().getParameter (KorvalParameters::tapeParameterId (shownTape, name));
        jassert (parameter != nullptr);
        return *parameter;
    }

    /** Records a loop of four beats on each present tape and plays on until every one loops. */
    void recordLoops()
    {
        paneltest::recordLoops (processor, (int) (4.5 * 60.0 / host.bpm * sampleRate) / blockSize, [this] (int count)
                                { runBlocks (count); });
    }

    TapeSettings& settings() { return processor.getModel().tapeSettings[(std::size_t) shownTape]; }
    Tape& record (int tape = shownTape) { return processor.getTapes()[(std::size_t) tape]; }

    std::unique_ptr<LoopPanel> panel;
};
} // namespace paneltest
