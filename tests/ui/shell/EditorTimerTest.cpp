/*
 * Tests of the window's periodic poll. Each test builds an EditorRig, calls the editor's tick at
 * times it picks, and then reads the status line, button badges, enabled states, tooltips or a
 * repaint count. FakeMemInfo swaps the platform's memory source for a text the test rewrites
 * between ticks, so the outcome of a new reading shows at the tick that takes it. The memory query
 * is shared between windows and taken at most once a second, so ticks that must see a new text are
 * spaced 1000 ms or more apart.
 */
#include "core/DiagnosticTrace.h"
#include "platform/MemoryStatus.h"
#include "platform/Platform.h"
#include "support/PrivateNetwork.h"
#include "ui/shell/EditorRig.h"

#include <gtest/gtest.h>

using editortest::EditorRig;

namespace
{
const char* const instanceWarning = "Multi zarn instance detected";
const char* const instanceTooltip = "Instances do not share data, loop drift will occur. Use one zarn instance per set";

// Total memory and total swap stay fixed; only available memory and free swap vary, in kB, laid
// out like Linux's /proc/meminfo.
std::string memInfo (const char* available, const char* swapFree)
{
    return std::string ("MemTotal: 16000000 kB\nMemAvailable: ") + available + " kB\nSwapTotal: 2000000 kB\nSwapFree: " + swapFree + " kB\n";
}

/** Fixture texts for the memory check, and a count of the reads; the real file afterwards. */
class FakeMemInfo
{
public:
    // The lambda captures this, so the object has to outlive every read; the destructor clears the
    // source before the capture goes stale. Each read returns a copy of the current text, so
    // assigning text takes effect at the next query.
    FakeMemInfo()
    {
        zarn::platform::setMemInfoSource ([this]
                                          {
                                              ++reads;
                                              return std::optional<std::string> (text); });
    }
    ~FakeMemInfo() { zarn::platform::setMemInfoSource ({}); }

    // Half the memory free and all swap free, so a first tick shows no warning.
    std::string text = memInfo ("8000000", "2000000");
    int reads = 0;
};
} // namespace

//==============================================================================
TEST (EditorTimer, TheStatusLineShowsTheMostPressingOfItsWarnings)
{
    // Declared before the rig, so the fake source is in place before the window's first poll and
    // is only removed after the window has gone.
    FakeMemInfo memory;
    EditorRig rig;
    auto& status = rig.editor->statusBar;
    const auto start = zarn::platform::nowMs() + 1.0e6; // later than any failure noted so far

    rig.editor->tick (start);
    EXPECT_EQ (status.getText(), "");
    EXPECT_EQ (status.getTooltip(), "");

    // 100 kB available with swap still free is a shortage. Each step is a full second after the
    // last, so each tick takes a fresh reading.
    memory.text = memInfo ("100", "2000000");
    rig.editor->tick (start + 1000.0);
    EXPECT_EQ (status.getText(), "Memory low");
    memory.text = memInfo ("8000000", "0");
    rig.editor->tick (start + 2000.0);
    EXPECT_EQ (status.getText(), "") << "swap used up while memory is free is no shortage";
    memory.text = memInfo ("1700000", "0");
    rig.editor->tick (start + 3000.0);
    EXPECT_EQ (status.getText(), "Memory low") << "memory and swap together nearly gone";
    memory.text = "MemTotal: 16000000 kB\nMemAvailable: 8000000 kB\n";
    rig.editor->tick (start + 4000.0);
    EXPECT_EQ (status.getText(), "") << "no swap at all is not a shortage";

    {
        // At 4100 ms the reading from 4000 ms still holds, since less than a second has passed, so
        // only the second processor changes the line. It leaves at the end of this scope.
        editortest::ProcessorRig other;
        rig.editor->tick (start + 4100.0);
        EXPECT_EQ (status.getText(), instanceWarning);
        EXPECT_EQ (status.getTooltip(), instanceTooltip);
        memory.text = memInfo ("100", "2000000");
        rig.editor->tick (start + 5000.0);
        // The shortage outranks the instance warning, and the line shows only one of them.
        EXPECT_EQ (status.getText(), "Memory low") << "a shortage first";
    }

    // A caught allocation failure comes first, for ten seconds from its time.
    zarn::DiagnosticTrace::instance().noteAllocationFailure (-1);
    // The failure time is read back rather than assumed, so both ticks sit exactly on either side
    // of the ten-second edge.
    const auto failure = zarn::DiagnosticTrace::instance().lastAllocationFailureMs();
    rig.editor->tick (failure + 9999.0);
    EXPECT_EQ (status.getText(), "Out of memory");
    EXPECT_EQ (status.getTooltip(), "");
    rig.editor->tick (failure + 10000.0);
    // At exactly 10000 ms the failure has lapsed, and the line falls back to the shortage, since
    // the text still holds 100 kB.
    EXPECT_EQ (status.getText(), "Memory low");
}

// Each processor sees the other, so both windows warn. Memory reads are counted only from after
// both windows exist.
TEST (EditorTimer, TwoWindowsOfTwoProcessorsBothWarnAndShareOneMemoryQueryASecond)
{
    FakeMemInfo memory;
    EditorRig first;
    EditorRig second;
    const auto start = zarn::platform::nowMs() + 1.0e6;
    const auto readsBefore = memory.reads;

    first.editor->tick (start);
    second.editor->tick (start + 10.0);
    first.editor->tick (start + 500.0);
    second.editor->tick (start + 990.0);
    // Four polls from two windows inside the first second cost one read: whichever window polls
    // first pays for it, and the other reuses the result.
    EXPECT_EQ (memory.reads - readsBefore, 1);
    // At 1000 ms the second window opens a new second with a read of its own, and the first
    // window's poll at 1010 reuses it.
    second.editor->tick (start + 1000.0);
    first.editor->tick (start + 1010.0);
    EXPECT_EQ (memory.reads - readsBefore, 2);

    for (auto* rig : { &first, &second })
    {
        EXPECT_EQ (rig->editor->statusBar.getText(), instanceWarning);
        EXPECT_EQ (rig->editor->statusBar.getTooltip(), instanceTooltip);
    }
}

//==============================================================================
TEST (EditorTimer, CountsWholeBeatsToAWaitingStart)
{
    // With a start at 5 s and now at 5 s, a start ahead of now rounds up to whole beats. At 120
    // bpm a beat is 500000 µs: 2.5 beats is 1250000 µs and gives 3, while exactly one beat stays
    // 1. A start now or in the past counts 0.
    const struct
    {
        double beatsAhead;
        int count;
    } cases[] = { { 0.2, 1 }, { 1.0, 1 }, { 2.5, 3 }, { 0.0, 0 }, { -0.5, 0 } };
    constexpr double bpm = 120.0;
    for (const auto& c : cases)
    {
        // Beats to microseconds: beats × 60 / bpm seconds × 1e6. For example 0.2 × 0.5 s = 100000
        // µs. llround keeps the product from truncating one microsecond short.
        const auto ahead = (std::int64_t) std::llround (c.beatsAhead * 60.0 / bpm * 1.0e6);
        EXPECT_EQ (countdownBeats (5'000'000 + ahead, 5'000'000, bpm), c.count) << c.beatsAhead;
    }
}

TEST (EditorTimer, TheCountdownSitsOnTheButtonOfTheStartThatWaits)
{
    ZARN_REQUIRE_PRIVATE_NETWORK();
    EditorRig rig;
    auto& editor = *rig.editor;
    auto& transport = rig.processor.getTransport();
    transport.link.create (true);
    transport.link.setEnabled (true);
    transport.linkStartStopSync = true;
    transport.state.linkMode.store (LinkMode::joined); // as the transport's step would find it

    // The tempo is the session's own, so the beat offsets are converted at whatever tempo the
    // session runs.
    const auto tempo = transport.link.sessionTempo();
    ASSERT_GT (tempo, 0.0);
    const auto microsPerBeat = 60.0e6 / tempo;

    const struct
    {
        double beatsAhead;
        int kind; // 1 Start all, 2 Play, 0 none recorded (Play)
        const char* startAll;
        const char* playStop;
    } cases[] = { { 0.2, 2, "", "1" }, { 2.5, 1, "3", "" }, { 1.5, 0, "", "2" }, { -0.5, 2, "", "" } };
    for (const auto& c : cases)
    {
        transport.startShownPlaying = c.kind;
        // The start is set against Link's clock just before the tick, so the beats still ahead at
        // the tick are almost exactly the offset.
        transport.linkStartMicros = transport.link.nowMicros() + (std::int64_t) (c.beatsAhead * microsPerBeat);
        editor.tick (zarn::platform::nowMs());
        EXPECT_EQ (editor.startAllButton.badge, c.startAll) << c.beatsAhead;
        EXPECT_EQ (editor.playStopButton.badge, c.playStop) << c.beatsAhead;
        EXPECT_EQ (editor.playStopButton.caption, "Link");
    }

    // With no waiting start and Link off, both badges clear.
    transport.linkStartMicros = 0;
    transport.link.setEnabled (false);
    editor.tick (zarn::platform::nowMs());
    EXPECT_EQ (editor.startAllButton.badge, "");
    EXPECT_EQ (editor.playStopButton.badge, "");
}

//==============================================================================
TEST (EditorTimer, PlayStopShowsTheTransportAndIsEnabledOnlyWhenItCanStart)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    auto& controls = rig.processor.getGlobalControls();
    const auto now = zarn::platform::nowMs();

    // Stopped host, free run off and Link off leave no way to start. The Start all tooltip names
    // the setting that would give one.
    editor.tick (now);
    EXPECT_FALSE (editor.playStopButton.isEnabled()) << "host stopped, free run off, Link off";
    EXPECT_EQ (editor.playStopButton.icon, (int) Icon::play);
    EXPECT_EQ (editor.startAllButton.getTooltip(), "Start all tapes (Enable: Free-run when stopped)");

    controls.freeRunWhenStopped.store (true);
    editor.tick (now);
    EXPECT_TRUE (editor.playStopButton.isEnabled());
    EXPECT_EQ (editor.startAllButton.getTooltip(), "Start all tapes (place \"1\" here)");

    // onClick is called directly, as a press would. The icon follows the transport only at the
    // next tick.
    editor.playStopButton.onClick();
    editor.tick (now);
    EXPECT_EQ (editor.playStopButton.icon, (int) Icon::stop);
    controls.freeRunWhenStopped.store (false);
    editor.tick (now);
    EXPECT_TRUE (editor.playStopButton.isEnabled()) << "a running transport can always be stopped";

    // Once stopped with free run off, Play is off again.
    editor.playStopButton.onClick();
    editor.tick (now);
    EXPECT_EQ (editor.playStopButton.icon, (int) Icon::play);
    EXPECT_FALSE (editor.playStopButton.isEnabled());
}

TEST (EditorTimer, TheAddButtonIsOffWhenNoTapeCanBeAdded)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    auto& model = rig.processor.getModel();
    const auto now = zarn::platform::nowMs();

    editor.tick (now);
    EXPECT_TRUE (editor.addLoopButton.isEnabled());

    // One bit per tape; all four set means every tape is in use.
    model.presentMask.store (0b1111);
    editor.tick (now);
    EXPECT_FALSE (editor.addLoopButton.isEnabled()) << "all four tapes in use";

    // One tape, but every cell of an eight-row, one-column grid is taken. Adding needs an empty
    // cell, and the grid does not grow past eight rows.
    model.presentMask.store (0b0001);
    model.grid.rows = 8;
    model.grid.columns = 1;
    for (int row = 0; row < 8; ++row)
        model.grid.cell (row, 0) = 0;
    editor.tick (now);
    EXPECT_FALSE (editor.addLoopButton.isEnabled()) << "every cell of eight rows taken";

    // -1 marks an empty cell. Freeing the last cell is enough to enable Add again.
    model.grid.cell (7, 0) = -1;
    editor.tick (now);
    EXPECT_TRUE (editor.addLoopButton.isEnabled());
    EXPECT_EQ (editor.addLoopButton.getTooltip(), "Add a tape");
}

TEST (EditorTimer, AGivenUpLinkStartShowsItsHintOnce)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    auto& transport = rig.processor.getTransport();
    const auto hint = juce::String ("Start all tapes (Enable Start/Stop Sync)");
    const auto button = editor.startAllButton.getBounds();
    const auto expected = editor.getLookAndFeel().getTooltipBounds (hint, { button.getCentreX(), button.getCentreY() + 18 }, editor.getLocalBounds());

    // Set as if the transport had given up a waiting start. The tick consumes the flag, so the
    // hint appears once, at the same spot below the button as the click hint.
    transport.startWasPending = true;
    editor.tick (zarn::platform::nowMs());
    EXPECT_FALSE (transport.startWasPending);
    EXPECT_TRUE (editor.tooltipWindow.isVisible());
    EXPECT_EQ (editor.tooltipWindow.getBounds(), expected);

    editor.tooltipWindow.hideTip();
    editor.tick (zarn::platform::nowMs());
    EXPECT_FALSE (editor.tooltipWindow.isVisible());
}

TEST (EditorTimer, AnIdleTickRepaintsNothing)
{
    FakeMemInfo memory;
    EditorRig rig;
    auto& editor = *rig.editor;
    // Set before the first tick, so that tick takes up the change and the counted ticks start from
    // a settled window.
    rig.processor.getModel().presentMask.store (0b1111); // four tapes
    const auto start = zarn::platform::nowMs() + 1.0e6;
    editor.tick (start);

    auto& repaints = uitest::countRepaints (editor);
    // Thirty ticks 33 ms apart span 990 ms with nothing changing, so there should be no repaint.
    for (int i = 1; i <= 30; ++i)
        editor.tick (start + 33.0 * i);
    EXPECT_EQ (repaints.count, 0);

    // At 2000 ms a new reading turns the status to a shortage, and that change does repaint.
    memory.text = memInfo ("100", "2000000");
    editor.tick (start + 2000.0);
    EXPECT_GT (repaints.count, 0) << "a change does repaint";
}
