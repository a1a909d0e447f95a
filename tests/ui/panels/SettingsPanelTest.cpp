// The settings panel in the window of a prepared processor: where it opens and what its tabs
// and rows occupy, and what each row does where the host, the engine and the settings file see it.

#include "core/TapeRequest.h"
#include "params/KorvalParameters.h"
#include "platform/Platform.h"
#include "remote/MidiActions.h"
#include "state/GlobalSettings.h"
#include "support/PrivateNetwork.h"
#include "ui/header/HeaderPointer.h"
#include "ui/panels/SettingsRig.h"
#include "ui/widgets/MidiTargetMarks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using panelstest::SettingsRig;
using Rect = juce::Rectangle<int>;

namespace
{
// The name must be one the parameter state holds, because the pointer it returns is dereferenced
// without a check.
juce::RangedAudioParameter& globalParameter (SettingsRig& rig, const char* name)
{
    return *rig.processor.getParameterState().getParameter (KorvalParameters::globalParameterId (name));
}

/** Presses a slider where its value is the given proportion of its range, drags there and
    keeps holding. */
headertest::Pointer holdSliderAt (juce::Slider& slider, double proportion)
{
    // The pointer comes back still pressed, so the slider stays mid-drag until the caller calls
    // releaseAt; a test can tick the rig in between and see what a held slider does.
    headertest::Pointer pointer (slider);
    // The x comes from the look and feel's track bounds, not from the whole slider, so a
    // proportion of 0.0 lands on the track's left end (the minimum) and 1.0 on its right end (the
    // maximum), wherever the text box sits.
    const auto track = slider.getLookAndFeel().getSliderLayout (slider).sliderBounds;
    const auto x = (float) track.getX() + (float) proportion * (float) track.getWidth();
    pointer.press ({ x, (float) slider.getHeight() / 2.0f });
    return pointer;
}
} // namespace

//==============================================================================
TEST (SettingsPanelPlace, OpensOnProjectsAndGrowsOnSettingsScrolledToTheTopAtEachSwitch)
{
    // The rig is built fresh in each test, so the panel starts on its first tab with no earlier
    // scroll or tab choice.
    SettingsRig rig;
    auto& editor = *rig.editor;
    auto& panel = rig.panel();
    editor.setSettingsOpen (true);

    // The Projects tab gives a 660-high panel; the Settings tab below grows it to 760, and all 100
    // extra pixels go to the viewport (504 becomes 604).
    EXPECT_EQ (panel.getBounds(), Rect (-28, 34, 480, 660));
    EXPECT_EQ (panel.projectsTab.getBounds(), Rect (58, 56, 118, 28));
    EXPECT_EQ (panel.settingsTab.getBounds(), Rect (180, 56, 118, 28));
    EXPECT_EQ (panel.connectionsTab.getBounds(), Rect (302, 56, 120, 28));
    EXPECT_EQ (panel.scroll.viewport.getBounds(), Rect (56, 100, 368, 504));
    EXPECT_TRUE (panel.projectsPage.isVisible());

    SettingsRig::click (panel.settingsTab);
    EXPECT_EQ (panel.currentTab, 1);
    EXPECT_EQ (panel.getBounds(), Rect (-28, 34, 480, 760));
    EXPECT_EQ (panel.scroll.viewport.getBounds(), Rect (56, 100, 368, 604));
    EXPECT_FALSE (panel.projectsPage.isVisible());
    EXPECT_TRUE (panel.bufferSlider.isVisible());

    // The view is scrolled down first, so the zero read after the switch proves the switch reset
    // it.
    panel.scroll.viewport.setViewPosition (0, 11);
    ASSERT_EQ (panel.scroll.viewport.getViewPositionY(), 11);
    SettingsRig::click (panel.projectsTab);
    EXPECT_EQ (panel.getBounds().getHeight(), 660);
    EXPECT_EQ (panel.scroll.viewport.getViewPositionY(), 0);
    EXPECT_FALSE (panel.settingsTab.getToggleState());

    // Switching back the other way resets the position too, not only the move to Projects.
    SettingsRig::click (panel.settingsTab);
    EXPECT_EQ (panel.scroll.viewport.getViewPositionY(), 0);

    // Hidden and shown again, the panel keeps its tab.
    editor.setSettingsOpen (false);
    // A height of 760 means the Settings tab was kept; Projects would give 660.
    editor.setSettingsOpen (true);
    EXPECT_EQ (panel.getBounds().getHeight(), 760);
}

TEST (SettingsPanelPlace, SettingsRowsStandInTheirOrderAndAWrappedLabelMakesItsRowTaller)
{
    // The content height of 627 is the bottom of the last row, the diagnostics toggle at 599 plus
    // 28.
    SettingsRig rig;
    auto& panel = rig.panel();
    rig.editor->setSettingsOpen (true);
    SettingsRig::click (panel.settingsTab);

    // The rows need 627 px, more than the 604 shown: the content narrows for the scrollbar.
    EXPECT_EQ (panel.scroll.content.getBounds(), Rect (0, 0, 356, 627));
    EXPECT_TRUE (panel.scroll.viewport.isVerticalScrollBarShown());

    // The row holds a reference, so the loop reads each control's bounds after layout rather than
    // a copy.
    struct Row
    {
        juce::Component& component;
        Rect bounds;
    };
    const Row rows[] = {
        { panel.linkToggle, { 0, 28, 178, 28 } },
        { panel.linkStatus, { 178, 28, 178, 28 } },
        { panel.startStopSyncToggle, { 0, 64, 356, 28 } },
        { panel.freeRunToggle, { 0, 100, 356, 28 } },
        // "Start quantization" wraps in the 112 px label column onto two lines: its row is 45
        // high, the selector centred on it.
        { panel.startQuantizeLabel, { 0, 136, 112, 45 } },
        { panel.startQuantizeSelector, { 112, 144, 244, 28 } },
        { panel.thresholdLabel, { 0, 217, 112, 28 } },
        { panel.thresholdSlider, { 112, 217, 244, 28 } },
        { panel.crossfadeLabel, { 0, 253, 112, 45 } },
        { panel.crossfadeSlider, { 112, 261, 244, 28 } },
        { panel.stretchBox, { 112, 306, 244, 28 } },
        { panel.bpmDeciderToggle, { 0, 342, 356, 28 } },
        { panel.tapeSizeSelector, { 112, 406, 244, 28 } },
        { panel.fileFormatBox, { 112, 442, 244, 28 } },
        // Memory and Recording buffer: the row without a gap, then 16 + 8 for the status.
        { panel.memorySlider, { 112, 478, 244, 28 } },
        { panel.memoryStatus, { 112, 506, 244, 16 } },
        { panel.bufferLabel, { 0, 530, 112, 45 } },
        { panel.bufferStatus, { 112, 575, 244, 16 } },
        { panel.diagnosticsToggle, { 0, 599, 356, 28 } },
    };
    // The control's name and its expected rectangle go into the failure message, so a wrong row
    // can be found without a debugger.
    for (const auto& row : rows)
        EXPECT_EQ (row.component.getBounds(), row.bounds) << row.component.getName() << " " << row.bounds.toString();
    // The headings are plain rectangles kept by the panel, not components, so they are compared
    // directly.
    EXPECT_EQ (panel.recordingHeading, Rect (0, 189, 356, 22));
    EXPECT_EQ (panel.systemHeading, Rect (0, 378, 356, 22));

    // Marks for MIDI learn on the five host parameters' controls, none elsewhere.
    const std::pair<juce::Component*, const char*> marked[] = {
        { &panel.linkToggle, "global.Ableton_Link" },
        { &panel.freeRunToggle, "global.Free_Run_When_Stopped" },
        { &panel.startQuantizeSelector, "global.Start_All_Quantize" },
        { &panel.thresholdSlider, "global.Loop_Threshold" },
        { &panel.crossfadeSlider, "global.Seam_Crossfade" },
    };
    // Each mark must name the MIDI action of its own parameter and carry slot -1.
    for (const auto& [control, action] : marked)
    {
        const auto mark = MidiTargetMarks::read (*control);
        EXPECT_EQ (mark.target, zarn::findMidiAction (action)) << action;
        EXPECT_EQ (mark.slot, -1) << action;
    }
    // The memory slider is not a host parameter, so it carries no mark.
    EXPECT_FALSE (MidiTargetMarks::read (panel.memorySlider).marked);
}

//==============================================================================
TEST (SettingsPanelRows, HostParametersMoveAsTheHostSeesThem)
{
    // This test never opens the panel; the rows respond to clicks and polls while it is closed.
    SettingsRig rig;
    auto& panel = rig.panel();

    // The Link switch: one gesture with the new value.
    editortest::GestureLog link (globalParameter (rig, "abletonLink"));
    SettingsRig::click (panel.linkToggle);
    EXPECT_EQ (link.events, (std::vector<std::string> { "begin", "1.00", "end" }));

    // Start quantization automated by the host shows at the next poll, without the handler.
    int handled = 0;
    // The original handler is kept and called from the wrapper, so counting calls does not change
    // what a pick does.
    const auto handler = panel.startQuantizeSelector.onChange;
    panel.startQuantizeSelector.onChange = [&] (int index)
    {
        ++handled;
        handler (index);
    };
    auto& quantize = globalParameter (rig, "startAllQuantize");
    EXPECT_EQ (panel.startQuantizeSelector.getSelected(), 1) << "the default, 1/16";
    // Setting the value with host notification stands in for host automation, and the poll's timer
    // callback is called directly instead of waiting for the timer.
    quantize.setValueNotifyingHost (quantize.convertTo0to1 (3.0f));
    panel.startQuantizePoll->timerCallback();
    EXPECT_EQ (panel.startQuantizeSelector.getSelected(), 3);
    // A count of zero shows that the poll moves the selection without calling onChange, so an
    // automated change is not sent back to the host as a gesture.
    EXPECT_EQ (handled, 0);

    // A pick goes to the host as one gesture.
    editortest::GestureLog quantizeLog (quantize);
    // A pick is made at the centre x of segment 4's bounds, the same way a click would choose it.
    panel.startQuantizeSelector.selectAt (panel.startQuantizeSelector.segmentBounds (4).getCentreX());
    EXPECT_EQ (handled, 1);
    EXPECT_EQ (quantizeLog.events, (std::vector<std::string> { "begin", "1.00", "end" }));
}

// -60 is the slider's bottom, shown as "off"; any value above it, even -59.9, shows as a number of
// dB with one decimal.
TEST (SettingsPanelRows, ThresholdTextsReadOffAndTakeOffOrMinusInfAsSixtyDown)
{
    SettingsRig rig;
    auto& slider = rig.panel().thresholdSlider;
    EXPECT_EQ (slider.getTextFromValue (-60.0), "off");
    EXPECT_EQ (slider.getTextFromValue (-59.9), "-59.9 dB");
    EXPECT_EQ (slider.getTextFromValue (-6.0), "-6.0 dB");

    // The -20 set here is what a text with no number must give back.
    slider.setValue (-20.0);
    const std::pair<const char*, double> typed[] = {
        { "OFF", -60.0 },
        { " off ", -60.0 },
        { "-Inf", -60.0 },
        { "-12.5 dB", -12.5 },
        { "loud", -20.0 }, // no number: the value stays
        { "+3", 0.0 },     // held to the range
    };
    for (const auto& [text, value] : typed)
        EXPECT_DOUBLE_EQ (slider.getValueFromText (text), value) << text;
}

// Tracing is switched on first, and the write count is noted, so only records written by this
// change are scanned below.
TEST (SettingsPanelRows, VarispeedSetsModeOneAndTracesTheChangeOnce)
{
    SettingsRig rig;
    zarn::DiagnosticTrace::instance().setEnabled (true);
    auto& mode = rig.processor.getWorker().stretchMode;
    ASSERT_EQ (mode.load(), 0);
    const auto mark = zarn::DiagnosticTrace::instance().writeCount();

    // Selecting id 2 with a synchronous notification runs the box's handler at once, so the
    // worker's mode can be read on the next line.
    rig.panel().stretchBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (mode.load(), 1);

    std::vector<zarn::TraceRecord> changes;
    const auto& trace = zarn::DiagnosticTrace::instance();
    // Records from the noted count up to the current one are filtered by the strategy-set code;
    // exactly one match proves the change was traced once.
    for (auto n = mark; n < trace.writeCount(); ++n)
        if (const auto record = trace.recordAt (n); record.code == zarn::codeOf (zarn::TraceEvent::reStretchStrategySet))
            changes.push_back (record);
    ASSERT_EQ (changes.size(), 1u);
    EXPECT_EQ (changes[0].code, 12);
    EXPECT_EQ (changes[0].index, -1);
    EXPECT_EQ (changes[0].values[0], 1.0);
    EXPECT_EQ (changes[0].values[1], 0.0);
}

TEST (SettingsPanelRows, SwitchingDiagnosticsOffEmptiesTheTraceAndOnStartsFromNothing)
{
    SettingsRig rig;
    auto& trace = zarn::DiagnosticTrace::instance();
    auto& toggle = rig.panel().diagnosticsToggle;
    trace.setEnabled (true);
    // The refresh makes the toggle show the trace's enabled state, so the click below switches it
    // off rather than on.
    rig.panel().refreshStatus();
    ASSERT_TRUE (toggle.getToggleState());
    trace.write (zarn::TraceEvent::reStretchStrategySet, -1, 0);
    ASSERT_GT (trace.writeCount(), 0);

    // Switching off must also clear the count; switching on again must still read zero, so no old
    // record returns.
    SettingsRig::click (toggle);
    EXPECT_FALSE (trace.isEnabled());
    EXPECT_EQ (trace.writeCount(), 0);
    SettingsRig::click (toggle);
    EXPECT_TRUE (trace.isEnabled());
    EXPECT_EQ (trace.writeCount(), 0);
}

// Every row changes before a single tick, so the test checks that one timer pass saves them all.
TEST (SettingsPanelRows, TheTimerSavesWhatTheRowsChangeAndAPickedFileFormatStays)
{
    SettingsRig rig;
    auto& panel = rig.panel();
    zarn::DiagnosticTrace::instance().setEnabled (true);

    panel.stretchBox.setSelectedId (2, juce::sendNotificationSync);
    // Here the combo ids sit one above the stored values: stretch id 2 is saved as 1 and
    // file-format id 3 as 2.
    panel.fileFormatBox.setSelectedId (3, juce::sendNotificationSync);
    SettingsRig::click (panel.bpmDeciderToggle);
    // Diagnostics were switched on above, so this click turns them off and the saved value is "0".
    SettingsRig::click (panel.diagnosticsToggle);
    // 1.5 GB becomes 1.5 × 1024 = 1536 MB in the saved budget.
    panel.memorySlider.setValue (1.5, juce::sendNotificationSync);
    panel.tapeSizeSelector.selectAt (panel.tapeSizeSelector.segmentBounds (2).getCentreX());

    // A refresh shows the picked file format instead of putting the old one back.
    rig.tick();
    EXPECT_EQ (panel.fileFormatBox.getSelectedId(), 3);
    EXPECT_EQ (rig.processor.getUserSettings().fileFormat.load(), 2);

    const std::pair<const char*, const char*> keys[] = {
        { "stretchMode", "1" },
        { "fileFormat", "2" },
        { "useBpmDecider", "1" },
        { "collectDiagnostics", "0" },
        { "historyBudgetMB", "1536" },
        { "tapeSize", "2" },
    };
    for (const auto& [key, value] : keys)
        EXPECT_EQ (zarn::GlobalSettings::get (key), value) << key;
    EXPECT_EQ (rig.editor->tapeSize, 2);
}

TEST (SettingsPanelRows, LinkStatusCountsThePeersOfTheSession)
{
    // Link finds its peers over the network, so the test runs only where the private network is
    // available.
    ZARN_REQUIRE_PRIVATE_NETWORK();
    SettingsRig rig;
    auto& status = rig.panel().linkStatus;
    rig.tick();
    EXPECT_EQ (status.getText(), "Disabled");

    SettingsRig::click (rig.panel().linkToggle);
    const auto peersShown = [&] (const char* text)
    {
        // Each wait polls for at most ten seconds, ticking the rig every 10 ms so the status label
        // is refreshed.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (status.getText() != juce::String (juce::CharPointer_UTF8 (text)) && std::chrono::steady_clock::now() < giveUp)
        {
            rig.tick();
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        return status.getText() == juce::String (juce::CharPointer_UTF8 (text));
    };

    // The three clocks in this process count as the session's peers once enabled.
    std::array<LinkClock, 3> peers;
    peers[0].create (false);
    peers[0].setEnabled (true);
    EXPECT_TRUE (peersShown ("Enabled \xc2\xb7 1 peer")) << status.getText();
    for (int i = 1; i < 3; ++i)
    {
        peers[(std::size_t) i].create (false);
        peers[(std::size_t) i].setEnabled (true);
    }
    EXPECT_TRUE (peersShown ("Enabled \xc2\xb7 3 peers")) << status.getText();

    // Turning Link off must bring the label back to "Disabled" through the same polling.
    SettingsRig::click (rig.panel().linkToggle);
    EXPECT_TRUE (peersShown ("Disabled"));
}

//==============================================================================
TEST (SettingsPanelMemory, ADragChangesTheBudgetOnlyWhenReleased)
{
    SettingsRig rig;
    auto& panel = rig.panel();
    auto& slider = panel.memorySlider;
    // Shifting the byte count right by 20 gives whole megabytes.
    const auto physicalMegabytes = (double) (zarn::platform::physicalMemoryBytes() >> 20);
    EXPECT_DOUBLE_EQ (slider.getMinimum(), 0.25);
    // The slider reads in GB: with 8192 MB of physical memory the top is 8193 / 1024, a little
    // over 8.0; it never falls below 1.0.
    EXPECT_DOUBLE_EQ (slider.getMaximum(), std::max (1.0, (physicalMegabytes + 1.0) / 1024.0));

    // A budget of 1024 MB read in by the tick shows as 1.0 on the slider.
    zarn::MemoryBudget::setBudgetMegabytes (1024);
    rig.tick();
    ASSERT_DOUBLE_EQ (slider.getValue(), 1.0);
    const auto inUse = zarn::MemoryBudget::bytesInUse();

    // Held at the low end: the worker would trim history to a budget it saw now.
    auto pointer = holdSliderAt (slider, 0.0);
    EXPECT_DOUBLE_EQ (slider.getValue(), 0.25);
    rig.tick();
    EXPECT_DOUBLE_EQ (slider.getValue(), 0.25) << "the refresh leaves a held slider alone";
    EXPECT_EQ (zarn::MemoryBudget::budgetBytes(), 1024 * zarn::MemoryBudget::bytesPerMegabyte);
    EXPECT_EQ (zarn::MemoryBudget::bytesInUse(), inUse);

    pointer.releaseAt (0.0f);
    // On release the 0.25 GB applies: 0.25 × 1024 = 256 MB, and 256 × 2^20 = 268435456 bytes.
    EXPECT_EQ (zarn::MemoryBudget::budgetBytes(), 268435456);

    // Keys and typed text apply at once.
    slider.setValue (2.0, juce::sendNotificationSync);
    // A value set with a synchronous notification applies at once, as keys and typed text do: 2048
    // MB is 2048 << 20 bytes.
    EXPECT_EQ (zarn::MemoryBudget::budgetBytes(), std::int64_t (2048) << 20);
}

TEST (SettingsPanelMemory, TheStatusReadsTheHistoryInUse)
{
    SettingsRig rig;
    // The test relies on no history existing anywhere in the process, so the status must read
    // zero.
    ASSERT_EQ (zarn::MemoryBudget::bytesInUse(), 0) << "no history anywhere in this process";
    rig.tick();
    EXPECT_EQ (rig.panel().memoryStatus.getText(), "In use: 0.00 GB");
    // The slider's text shows GB with two decimals.
    EXPECT_EQ (rig.panel().memorySlider.getTextFromValue (1.5), "1.50 GB");
}

//==============================================================================
TEST (SettingsPanelBuffer, ADragShowsWhatItUsesAndChangesTheBufferOnRelease)
{
    SettingsRig rig;
    auto& panel = rig.panel();
    auto& slider = panel.bufferSlider;
    // The length is applied directly first, so the slider's starting value and status are known.
    ASSERT_EQ (rig.processor.setRecordingBufferSeconds (192, false), KorvalAudioProcessor::BufferChange::applied);
    rig.tick();
    EXPECT_EQ (slider.getValue(), 192.0);
    EXPECT_EQ (panel.bufferStatus.getText(), "Uses 70 MB");

    // Held at the right end, the slider shows its maximum of 1536 s, and each tick updates the
    // status for the held value while the engine keeps 192.
    auto pointer = holdSliderAt (slider, 1.0);
    EXPECT_EQ (slider.getValue(), 1536.0);
    rig.tick();
    EXPECT_EQ (panel.bufferStatus.getText(), "Uses 562 MB");
    EXPECT_EQ (rig.processor.getTapeEngine().getRecordingBufferSeconds(), 192) << "nothing is applied mid-drag";
    EXPECT_EQ (slider.getValue(), 1536.0);

    pointer.releaseAt (0.0f);
    EXPECT_EQ (rig.processor.getTapeEngine().getRecordingBufferSeconds(), 1536);
    EXPECT_EQ (slider.getTextFromValue (slider.getValue()), "1536 s");

    // After prepareToPlay the status reads a different figure for the same 1536 s, so the figure
    // depends on what preparing sets.
    rig.processor.prepareToPlay (44100.0, editortest::blockSize);
    rig.tick();
    EXPECT_EQ (panel.bufferStatus.getText(), "Uses 517 MB");
}

TEST (SettingsPanelBuffer, WhileTheHostPlaysAChangeWaitsShownAndATakeThatBeginsMeanwhileSpringsItBack)
{
    SettingsRig rig;
    auto& panel = rig.panel();
    auto& slider = panel.bufferSlider;
    // With the host playing, a buffer change cannot apply at once; it waits as a pending length.
    rig.host.playing = true;
    rig.soundBlocks (4);

    // Typed: the call returns at once, the output fades, and the slider shows the new length.
    slider.setValue (1536.0, juce::sendNotificationSync);
    EXPECT_EQ (rig.processor.pendingRecordingBufferSeconds(), 1536);
    rig.tick();
    EXPECT_EQ (slider.getValue(), 1536.0);
    // Blocks are processed until the engine takes the pending length.
    EXPECT_TRUE (rig.blocksUntil ([&]
                                  { return rig.processor.getTapeEngine().getRecordingBufferSeconds() == 1536; }));
    EXPECT_EQ (slider.getValue(), 1536.0);
    EXPECT_TRUE (slider.isEnabled());

    // Typed just before a take starts: the fade is not over when the take begins, so the
    // buffer stays and the slider springs back, disabled while the take runs.
    slider.setValue (1024.0, juce::sendNotificationSync);
    ASSERT_EQ (rig.processor.pendingRecordingBufferSeconds(), 1024);
    LoopCommand record;
    record.type = LoopCommand::Type::startRecord;
    record.tapeNumber = 0;
    ASSERT_EQ (rig.processor.getActionRouter().applyLoopCommand (record), CommandResult::done);
    EXPECT_TRUE (rig.blocksUntil ([&]
                                  { return rig.processor.pendingRecordingBufferSeconds() == 0; }));
    EXPECT_EQ (rig.processor.getTapeEngine().getRecordingBufferSeconds(), 1536);
    rig.tick();
    EXPECT_EQ (slider.getValue(), 1536.0);
    EXPECT_FALSE (slider.isEnabled());
    EXPECT_EQ (slider.getTooltip(), "Disabled while a take is armed");
}

TEST (SettingsPanelBuffer, AChangeTriedWhileANewLoopPlaysFromTheBufferLeavesItsSoundAlone)
{
    // Two windows of two processors that hear the same: in one the slider is moved while its
    // just-closed loop still plays from the recording buffer.
    auto closedLoop = []
    {
        // Each rig is built the same way, so both play the same loop from their own recording
        // buffer.
        auto rig = std::make_unique<SettingsRig>();
        rig->host.playing = true;
        rig->processor.getWorker().stop(); // the loop keeps playing from the recording buffer
        LoopCommand command;
        command.tapeNumber = 0;
        command.type = LoopCommand::Type::startRecord;
        EXPECT_EQ (rig->processor.getActionRouter().applyLoopCommand (command), CommandResult::done);
        rig->soundBlocks (200);
        command.type = LoopCommand::Type::stopRecord;
        command.stopChoice = 2; // at the press
        EXPECT_EQ (rig->processor.getActionRouter().applyLoopCommand (command), CommandResult::done);
        rig->soundBlocks (50);
        return rig;
    };
    auto still = closedLoop();
    auto moved = closedLoop();
    ASSERT_TRUE (moved->state (0) == TapeState::loop || moved->state (0) == TapeState::provisional);
    // The engine refuses to replace the buffer here, so the typed change below meets the refusal.
    ASSERT_FALSE (moved->processor.getTapeEngine().canReplaceRecordingBuffer());

    moved->tick();
    EXPECT_FALSE (moved->panel().bufferSlider.isEnabled());
    moved->panel().bufferSlider.setValue (1536.0, juce::sendNotificationSync); // typed
    // The refused change leaves the engine at 384, nothing pending and the slider back at 384.
    EXPECT_EQ (moved->processor.getTapeEngine().getRecordingBufferSeconds(), 384);
    EXPECT_EQ (moved->processor.pendingRecordingBufferSeconds(), 0);
    EXPECT_EQ (moved->panel().bufferSlider.getValue(), 384.0);

    // A whole turn of the loop and more: where its take starts on the line, the loop is silent
    // for a while first.
    double loudest = 0.0;
    // Five hundred blocks are compared sample by sample; any difference would mean the refused
    // change touched the moved window's sound.
    for (int block = 0; block < 500; ++block)
    {
        still->soundBlocks (1);
        moved->soundBlocks (1);
        for (int channel = 0; channel < 2; ++channel)
            for (int s = 0; s < editortest::blockSize; ++s)
            {
                ASSERT_EQ (moved->lastOutput.getSample (channel, s), still->lastOutput.getSample (channel, s)) << block << " " << s;
                loudest = std::max (loudest, (double) std::abs (still->lastOutput.getSample (channel, s)));
            }
    }
    // A loud sample proves the two outputs compared above were not just two silences.
    EXPECT_GT (loudest, 0.1) << "the loop plays";
}
