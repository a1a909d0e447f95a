/*
 * Tests the editor's modal dialogs: confirm and choose, replacing and closing a dialog, and the
 * prompts the editor raises on its ticks for the tour, a reset, an OSC device asking to connect
 * and a Link tempo conflict. Buttons are pressed by calling onClick, and clicks and keys go
 * straight to a component. Each helper then dispatches pending messages, because a dialog's answer
 * is posted and runs only then. Fixtures clear stored settings first, since a stored tourDone or
 * approved device changes what the next editor asks.
 */
#include "core/DiagnosticTrace.h"
#include "params/KorvalParameters.h"
#include "platform/Platform.h"
#include "remote/OscTestClient.h"
#include "support/PrivateNetwork.h"
#include "support/TraceSearch.h"
#include "ui/shell/EditorRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using editortest::EditorRig;

namespace
{
/** Presses a button as the user would and lets the dialog's answer arrive. */
void press (juce::Button& button)
{
    // Without this dispatch the posted answer would still be queued, and the dialog still open,
    // when the test checks it.
    button.onClick();
    uitest::dispatchPendingMessages();
}

/** A click on a component at its centre, and the answer it posts. */
void clickOn (juce::Component& component)
{
    // Builds a left-button press at the centre in local coordinates, with the component as both
    // event and originator. Calling mouseDown directly needs no window on a display.
    const auto centre = component.getLocalBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent event (juce::Desktop::getInstance().getMainMouseSource(), centre, juce::ModifierKeys::leftButtonModifier,
                                  juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component, now,
                                  centre, now, 1, false);
    component.mouseDown (event);
    uitest::dispatchPendingMessages();
}

// Calls keyPressed on the panel itself, so the key reaches it whoever holds keyboard focus.
void pressKey (ConfirmPanel& dialog, int keyCode)
{
    dialog.keyPressed (juce::KeyPress (keyCode));
    uitest::dispatchPendingMessages();
}

// Reads the style a button was given through its properties, as an int to compare with ButtonStyle
// values.
int styleOf (const juce::Button& button)
{
    return (int) button.getProperties()[StyleProperty::buttonStyle()];
}

/** Counts how often each answer ran. */
struct Answers
{
    int first = 0;
    int second = 0;
    // Both lambdas capture this, so an Answers object must outlive any dialog that could still run
    // them.
    std::function<void()> countFirst()
    {
        return [this]
        { ++first; };
    }
    std::function<void()> countSecond()
    {
        return [this]
        { ++second; };
    }
};
} // namespace

//==============================================================================
TEST (EditorDialogs, AConfirmationRunsItsActionOnlyWhenAcceptedAfterItClosed)
{
    // confirm takes a title, message, accept text, action, cancel text and a destructive flag.
    // Round one: cancel closes without running. Round two: Return on a destructive dialog runs the
    // action once, after the dialog is gone. Round three: a click on the scrim closes without
    // running.
    EditorRig rig;
    auto& editor = *rig.editor;
    // Starts true, so it turns false only if the action ran while editor.dialog was already null.
    bool openWhileRunning = true;
    int runs = 0;
    editor.confirm (
        "Title", "Message", "Do it", [&]
        {
                        ++runs;
                        openWhileRunning = editor.dialog != nullptr; },
        "Not now", false);
    ASSERT_NE (editor.dialog, nullptr);
    // These bounds centre a 440 by 236 panel in a 1200 by 760 window: (1200 − 440) / 2 = 380 and
    // (760 − 236) / 2 = 262.
    EXPECT_EQ (editor.dialog->getBounds(), juce::Rectangle<int> (380, 262, 440, 236));
    EXPECT_EQ (editor.dialog->titleLabel.getText(), "Title");
    EXPECT_EQ (editor.dialog->cancelButton.getButtonText(), "Not now");
    EXPECT_EQ (styleOf (editor.dialog->acceptButton), (int) ButtonStyle::primary);
    // The scrim behind the dialog is the editor's child only while a dialog is open; closing
    // removes it.
    EXPECT_TRUE (editor.dialogScrim.isVisible());
    EXPECT_EQ (editor.dialogScrim.getParentComponent(), &editor);

    press (editor.dialog->cancelButton);
    EXPECT_EQ (editor.dialog, nullptr);
    EXPECT_EQ (editor.dialogScrim.getParentComponent(), nullptr);
    EXPECT_EQ (runs, 0);

    editor.confirm (
        "Title", "Message", "Do it", [&]
        { ++runs; openWhileRunning = editor.dialog != nullptr; },
        "Not now", true);
    EXPECT_EQ (styleOf (editor.dialog->acceptButton), (int) ButtonStyle::primaryDanger) << "destructive: the red pill";
    EXPECT_EQ (editor.dialog->acceptButton.getButtonText(), "Do it");
    // Return answers as accept does.
    pressKey (*editor.dialog, juce::KeyPress::returnKey);
    EXPECT_EQ (runs, 1);
    EXPECT_FALSE (openWhileRunning);

    editor.confirm (
        "Title", "Message", "Do it", [&]
        { ++runs; },
        "Not now", false);
    clickOn (editor.dialogScrim);
    EXPECT_EQ (editor.dialog, nullptr) << "a click outside answers like cancel";
    EXPECT_EQ (runs, 1);
}

// A new dialog opens while the old one's cancel answer is still queued. That answer must neither
// close the new dialog nor run either of the old choices.
TEST (EditorDialogs, ANewDialogReplacesTheOpenOneWithoutAnsweringIt)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    Answers old, fresh;
    editor.choose ("Old", "Message", "First", old.countFirst(), "Second", old.countSecond());
    auto* first = editor.dialog.get();
    const juce::Component::SafePointer<ConfirmPanel> firstPanel (first);
    // Posts the cancel answer, which runs only at the dispatch after the new dialog has opened.
    first->cancelButton.onClick(); // an answer on its way when the dialog is replaced

    editor.confirm ("New", "Message", "Go", fresh.countFirst(), "Cancel", false);
    uitest::dispatchPendingMessages();
    EXPECT_EQ (firstPanel.getComponent(), nullptr) << "the old dialog is gone";
    ASSERT_NE (editor.dialog, nullptr) << "the old dialog's cancel did not close the new one";
    EXPECT_EQ (editor.dialog->titleLabel.getText(), "New");
    EXPECT_EQ (old.first + old.second, 0);

    // closeDialog closes without answering, so the new dialog's action does not run.
    editor.closeDialog();
    EXPECT_EQ (editor.dialog, nullptr);
    EXPECT_EQ (fresh.first, 0);

    // Without a dialog it only forgets which prompt was open.
    editor.askedOscDevice = "10.0.0.9";
    editor.linkTempoPromptOpen = true;
    editor.closeDialog();
    EXPECT_TRUE (editor.askedOscDevice.isEmpty());
    EXPECT_FALSE (editor.linkTempoPromptOpen);
}

// choose puts the first answer on the accept button and the second on the alternative; the cancel
// button is always labelled Cancel. The alternative runs the second action once. Escape on the
// next dialog runs neither action, so the total stays 1.
TEST (EditorDialogs, AChoiceShowsCancelSecondAndFirstFromLeftToRight)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    Answers answers;
    editor.choose ("Open", "Which one?", "Replace", answers.countFirst(), "Keep both", answers.countSecond());
    auto& dialog = *editor.dialog;
    ASSERT_TRUE (dialog.alternativeButton.isVisible());
    EXPECT_EQ (dialog.cancelButton.getButtonText(), "Cancel");
    EXPECT_EQ (dialog.alternativeButton.getButtonText(), "Keep both");
    EXPECT_LT (dialog.cancelButton.getRight(), dialog.alternativeButton.getX());
    EXPECT_LT (dialog.alternativeButton.getRight(), dialog.acceptButton.getX());

    press (dialog.alternativeButton);
    EXPECT_EQ (answers.second, 1);
    EXPECT_EQ (editor.dialog, nullptr);

    editor.choose ("Open", "Which one?", "Replace", answers.countFirst(), "Keep both", answers.countSecond());
    pressKey (*editor.dialog, juce::KeyPress::escapeKey);
    EXPECT_EQ (editor.dialog, nullptr);
    EXPECT_EQ (answers.first + answers.second, 1) << "Cancel runs neither action";
}

//==============================================================================
class TourPrompt : public testing::Test
{
protected:
    // Clears stored settings, so a tourDone left by an earlier test does not suppress the prompt.
    void SetUp() override { editortest::forgetSettings(); }
};

// The test constructs the editor itself, so it sees the editor's first dialog. Declining stores
// tourDone as "1". After that, neither a later tick nor a new editor on the same processor asks
// again.
TEST_F (TourPrompt, IsOfferedOnceToANewUserAndNoStoresThatItWasDeclined)
{
    editortest::ProcessorRig rig;
    auto editor = std::make_unique<KorvalAudioProcessorEditor> (rig.processor);
    ASSERT_NE (editor->dialog, nullptr) << "asked on the window's first tick";
    EXPECT_EQ (editor->dialog->titleLabel.getText(), "Learning tour");
    EXPECT_EQ (editor->dialog->messageLabel.getText(), "Would you like to take a quick tour of the functionality and workflow?");
    EXPECT_EQ (editor->dialog->acceptButton.getButtonText(), "Yes");
    EXPECT_EQ (editor->dialog->cancelButton.getButtonText(), "No");

    press (editor->dialog->cancelButton);
    EXPECT_EQ (editor->dialog, nullptr);
    EXPECT_EQ (zarn::GlobalSettings::get ("tourDone"), "1");
    editor->tick (zarn::platform::nowMs());
    EXPECT_EQ (editor->dialog, nullptr) << "never twice";

    editor = std::make_unique<KorvalAudioProcessorEditor> (rig.processor);
    EXPECT_EQ (editor->dialog, nullptr) << "never again once declined";
}

// Yes closes the prompt without storing tourDone, so a new editor asks again. A click on the scrim
// declines and stores "1".
TEST_F (TourPrompt, AClickOutsideDeclinesAndYesLeavesItToTheTour)
{
    editortest::ProcessorRig rig;
    auto editor = std::make_unique<KorvalAudioProcessorEditor> (rig.processor);
    ASSERT_NE (editor->dialog, nullptr);
    press (editor->dialog->acceptButton);
    EXPECT_EQ (editor->dialog, nullptr);
    EXPECT_FALSE (zarn::GlobalSettings::contains ("tourDone")) << "taken, not declined";

    editor = std::make_unique<KorvalAudioProcessorEditor> (rig.processor);
    ASSERT_NE (editor->dialog, nullptr);
    clickOn (editor->dialogScrim);
    EXPECT_EQ (zarn::GlobalSettings::get ("tourDone"), "1");
}

// closeDialog and tourAsked = false re-arm the prompt. A tick while Busy is open leaves Busy in
// place, and the tick after it closes opens the tour. After that, any stored value, here "no",
// stops a new editor from asking.
TEST_F (TourPrompt, WaitsWhileAnotherDialogIsOpenAndAnyStoredValueCounts)
{
    editortest::ProcessorRig rig;
    auto editor = std::make_unique<KorvalAudioProcessorEditor> (rig.processor);
    editor->closeDialog();
    editor->tourAsked = false; // as if a dialog had been open on the first tick
    editor->confirm (
        "Busy", "Message", "OK", [] {}, "Cancel", false);
    editor->tick (zarn::platform::nowMs());
    EXPECT_EQ (editor->dialog->titleLabel.getText(), "Busy");
    editor->closeDialog();
    editor->tick (zarn::platform::nowMs());
    ASSERT_NE (editor->dialog, nullptr);
    EXPECT_EQ (editor->dialog->titleLabel.getText(), "Learning tour");

    ASSERT_TRUE (zarn::GlobalSettings::set ("tourDone", juce::String ("no")));
    editor = std::make_unique<KorvalAudioProcessorEditor> (rig.processor);
    EXPECT_EQ (editor->dialog, nullptr);
}

//==============================================================================
TEST (ResetDialog, AsksFirstAndOnAcceptShowsTheHostTheInitPulseAndClearsTapesAndTempo)
{
    // syncHostTempo makes the tempo known, and tape 0's feedback is moved off its default, so both
    // effects of a reset can be seen. The GestureLog records gestures and values on the init
    // parameter.
    EditorRig rig;
    auto& editor = *rig.editor;
    auto& controls = rig.processor.getGlobalControls();
    rig.processor.getActionRouter().applyGlobalCommand ({ GlobalCommand::Kind::syncHostTempo, 0.0f, 0.0f });
    ASSERT_TRUE (controls.tempoKnown.load());
    auto* feedback = rig.processor.getParameterState().getParameter (KorvalParameters::tapeParameterId (0, "feedback"));
    // setValueNotifyingHost takes a normalised value, so 0.5 is converted first.
    feedback->setValueNotifyingHost (feedback->convertTo0to1 (0.5f));

    auto* init = rig.processor.getParameterState().getParameter (KorvalParameters::globalParameterId ("init"));
    editortest::GestureLog log (*init);

    editor.resetButton.onClick();
    ASSERT_NE (editor.dialog, nullptr);
    EXPECT_EQ (editor.dialog->titleLabel.getText(), "Reset");
    EXPECT_EQ (editor.dialog->messageLabel.getText(), "Clear every loop and unset the tempo?");
    EXPECT_EQ (editor.dialog->acceptButton.getButtonText(), "Reset");
    EXPECT_EQ (styleOf (editor.dialog->acceptButton), (int) ButtonStyle::primaryDanger);

    // Cancelling leaves no gesture on init and keeps the tempo known.
    press (editor.dialog->cancelButton);
    EXPECT_TRUE (log.events.empty());
    EXPECT_TRUE (controls.tempoKnown.load());

    editor.resetButton.onClick();
    press (editor.dialog->acceptButton);
    // Accepting sends a single gesture that sets init to 1 and back to 0. It also unsets the tempo
    // and restores tape 0's feedback to its default.
    EXPECT_EQ (log.events, (std::vector<std::string> { "begin", "1.00", "0.00", "end" }));
    EXPECT_FALSE (controls.tempoKnown.load()) << "the tempo is unset";
    EXPECT_FLOAT_EQ (feedback->getValue(), feedback->getDefaultValue()) << "the tape is cleared";
}

//==============================================================================
namespace
{
/** The window of a processor whose OSC server listens on a free loopback port. */
class DevicePrompt : public testing::Test
{
protected:
    void SetUp() override
    {
        editortest::forgetSettings(); // no device approved by an earlier test
        rig = std::make_unique<EditorRig>();
        // Port 0 lets the server choose a free port; SetUp then waits until listeningPort reports
        // the port it chose.
        auto config = server().getConfig();
        config.enabled = true;
        config.port = 0;
        config.framing = OscFraming::detect;
        server().applyConfig (config);
        ASSERT_TRUE (waitFor ([this]
                              { return server().listeningPort() != 0; }));
    }

    void TearDown() override { server().stop(); }

    OscServer& server() { return rig->processor.getOscServer(); }

    // Runs pending messages until the condition holds; the result tells whether it held before
    // giving up.
    static bool waitFor (const std::function<bool()>& condition) { return editortest::runMessagesUntil (condition); }

    void tick() { rig->tick (zarn::platform::nowMs()); }

    // Reads the tape's feedback control, to see a received OSC message take effect.
    float feedback (int tape) { return rig->processor.getTapes()[(std::size_t) tape].controls.feedback.load(); }

    std::unique_ptr<EditorRig> rig;
};
} // namespace

// Two clients connect from different loopback addresses and both wait as pending devices. A tick
// asks about the first pending one, and a second tick keeps that prompt. Allow removes it from
// pending, and its next message sets tape 0's feedback to 0.75. A tick later the address is among
// the stored approved devices, and the next tick asks about the other device.
TEST_F (DevicePrompt, AsksAboutOneDeviceAtATimeAndAllowApprovesIt)
{
    osctest::TestClient second (server().listeningPort(), OscFraming::slip, "127.0.0.2");
    osctest::TestClient third (server().listeningPort(), OscFraming::slip, "127.0.0.3");
    ASSERT_TRUE (waitFor ([&]
                          { return server().pendingDevices().size() == 2; }));
    tick();
    auto& editor = *rig->editor;
    ASSERT_NE (editor.dialog, nullptr);
    EXPECT_EQ (editor.askedOscDevice, server().pendingDevices()[0]);
    const auto firstAsked = editor.askedOscDevice;
    EXPECT_EQ (editor.dialog->titleLabel.getText(), "OSC device");
    EXPECT_EQ (editor.dialog->messageLabel.getText(), firstAsked + " wants to control zarn over the network (OSC). Allow it on this computer from now on?");
    EXPECT_EQ (editor.dialog->acceptButton.getButtonText(), "Allow");
    EXPECT_EQ (editor.dialog->cancelButton.getButtonText(), "Deny");

    tick();
    EXPECT_EQ (editor.askedOscDevice, firstAsked) << "one prompt at a time";

    press (editor.dialog->acceptButton);
    EXPECT_FALSE (server().pendingDevices().contains (firstAsked));
    // Which device was asked first follows the server's pending order, so the sender is picked by
    // the address that was asked.
    auto& sender = firstAsked == "127.0.0.2" ? second : third;
    ASSERT_TRUE (sender.send (osctest::message ("/SetParameter/0/Feedback", { osctest::floatArgument (0.75) })));
    EXPECT_TRUE (waitFor ([&]
                          { return juce::approximatelyEqual (feedback (0), 0.75f); }))
        << "the next packet acts";
    tick();
    EXPECT_TRUE (zarn::GlobalSettings::get ("oscApprovedDevices").contains (firstAsked));

    tick();
    ASSERT_NE (editor.dialog, nullptr);
    EXPECT_NE (editor.askedOscDevice, firstAsked) << "then the other device";
}

TEST_F (DevicePrompt, DenyAndAClickOutsideBlockAndDisconnect)
{
    auto& editor = *rig->editor;
    for (const bool outside : { false, true })
    {
        const auto* address = outside ? "127.0.0.3" : "127.0.0.2";
        osctest::TestClient client (server().listeningPort(), OscFraming::slip, address);
        ASSERT_TRUE (waitFor ([&]
                              { return server().pendingDevices().contains (address); }));
        tick();
        ASSERT_EQ (editor.askedOscDevice, address);

        if (outside)
            clickOn (editor.dialogScrim);
        else
            press (editor.dialog->cancelButton);
        EXPECT_EQ (editor.dialog, nullptr);
        EXPECT_TRUE (waitFor ([&]
                              { return server().liveClientCount() == 0; }))
            << address << " disconnected";
        EXPECT_TRUE (server().pendingDevices().isEmpty());

        // A reconnect from the same address is given time to arrive, yet no prompt opens for it.
        osctest::TestClient again (server().listeningPort(), OscFraming::slip, address);
        uitest::runMessagesFor (40);
        tick();
        EXPECT_EQ (editor.dialog, nullptr) << address << " is not asked about again";
    }
}

// The client is destroyed at the end of the inner block. server().tick then drops it and the
// pending list empties. The editor's next tick closes the prompt and clears askedOscDevice.
TEST_F (DevicePrompt, APromptWhoseDeviceLeftClosesOnTheNextTick)
{
    auto& editor = *rig->editor;
    {
        osctest::TestClient client (server().listeningPort(), OscFraming::slip, "127.0.0.2");
        ASSERT_TRUE (waitFor ([&]
                              { return ! server().pendingDevices().isEmpty(); }));
        tick();
        ASSERT_EQ (editor.askedOscDevice, "127.0.0.2");
    }
    ASSERT_TRUE (waitFor ([&]
                          {
                              server().tick(); // drops finished clients
                              return server().pendingDevices().isEmpty(); }));
    tick();
    EXPECT_EQ (editor.dialog, nullptr);
    EXPECT_TRUE (editor.askedOscDevice.isEmpty());
}

//==============================================================================
namespace
{
/** A window whose processor has Ableton Link on, beside another Link peer, in a private
    loopback network. */
class LinkTempoPrompt : public testing::Test
{
protected:
    // Turns the Link parameter on and ticks until the transport's Link is enabled. Then it starts
    // a peer and waits until one peer is seen and the session tempo is 100.
    void SetUp() override
    {
        ZARN_REQUIRE_PRIVATE_NETWORK();
        rig = std::make_unique<EditorRig>();
        auto* link = rig->processor.getParameterState().getParameter (KorvalParameters::globalParameterId ("abletonLink"));
        link->setValueNotifyingHost (1.0f);
        ASSERT_TRUE (tickUntil ([this]
                                { return transport().link.isEnabled(); }));
        peer.create (false);
        peer.setEnabled (true);
        ASSERT_TRUE (tickUntil ([this]
                                { return transport().state.linkPeers.load() == 1; }))
            << "the peer never joined on the loopback interface";
        peer.setTempo (100.0);
        ASSERT_TRUE (tickUntil ([this]
                                { return std::abs (transport().link.sessionTempo() - 100.0) < 0.01; }));
    }

    Transport& transport() { return rig->processor.getTransport(); }

    /** What brings the conflict about: a host that follows the session, an own tempo apart. */
    void raiseConflict()
    {
        // An own tempo of 130 against the session's 100, with linkAligned set, drives linkMode to
        // conflict.
        transport().state.ownTempo = 130.0;
        transport().state.linkAligned = true;
        ASSERT_TRUE (tickUntil ([this]
                                { return transport().state.linkMode.load() == LinkMode::conflict; }));
    }

    // Checks the condition before each tick, so a condition already true returns at once.
    // Otherwise it ticks every 10 ms and gives up after 10 seconds.
    bool tickUntil (const std::function<bool()>& condition)
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (! condition())
        {
            if (std::chrono::steady_clock::now() > giveUp)
                return false;
            rig->tick (zarn::platform::nowMs());
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        return true;
    }

    std::unique_ptr<EditorRig> rig;
    LinkClock peer;
};
} // namespace

// The message and both buttons show the two tempos with one decimal, and accept keeps the own
// tempo. Accepting sets linkAsked, and the peer sees the session move to 130. After the peer moves
// to 90, ten ticks raise no new prompt.
TEST_F (LinkTempoPrompt, KeepingTheOwnTempoGivesItToTheSessionAndIsNotAskedAgain)
{
    raiseConflict();
    auto& editor = *rig->editor;
    rig->tick (zarn::platform::nowMs());
    ASSERT_NE (editor.dialog, nullptr);
    EXPECT_TRUE (editor.linkTempoPromptOpen);
    EXPECT_EQ (editor.dialog->titleLabel.getText(), "Ableton Link tempo");
    EXPECT_EQ (editor.dialog->messageLabel.getText(),
               "zarn is at 130.0 bpm; the Ableton Link session, with the host, is at 100.0 bpm. Choose the tempo everything plays at.");
    EXPECT_EQ (editor.dialog->acceptButton.getButtonText(), "Use 130.0 bpm");
    EXPECT_EQ (editor.dialog->cancelButton.getButtonText(), "Use 100.0 bpm");

    press (editor.dialog->acceptButton);
    EXPECT_TRUE (transport().linkAsked);
    EXPECT_TRUE (tickUntil ([this]
                            { return std::abs (peer.sessionTempo() - 130.0) < 0.01; }))
        << "the session takes the own tempo";

    peer.setTempo (90.0); // drifting apart again
    for (int i = 0; i < 10; ++i)
        rig->tick (zarn::platform::nowMs());
    EXPECT_EQ (editor.dialog, nullptr) << "not raised again once answered";
}

// A click on the scrim takes the session's tempo. The own tempo drops to 0, a sessionTempoTaken
// trace is written, and the block clock or the transport reaches 100.
TEST_F (LinkTempoPrompt, AClickOutsideTakesTheSessionsTempo)
{
    raiseConflict();
    auto& editor = *rig->editor;
    rig->tick (zarn::platform::nowMs());
    ASSERT_TRUE (editor.linkTempoPromptOpen);

    // tracedTransport looks only at writes after this count, so earlier traces do not match.
    const auto mark = zarn::DiagnosticTrace::instance().writeCount();
    clickOn (editor.dialogScrim);
    EXPECT_EQ (editor.dialog, nullptr);
    EXPECT_TRUE (transport().linkAsked);
    EXPECT_DOUBLE_EQ (transport().state.ownTempo.load(), 0.0) << "the own tempo is dropped";
    EXPECT_TRUE (tracedTransport (mark, zarn::TraceReason::sessionTempoTaken));
    EXPECT_TRUE (tickUntil ([&]
                            { return std::abs (rig->processor.getBlockClock().tempo.load() - 100.0) < 0.01
                                     || std::abs (transport().tempo - 100.0) < 0.01; }));
}

// Setting the own tempo to 100 ends the conflict. The editor's tick then closes the prompt and
// clears linkTempoPromptOpen.
TEST_F (LinkTempoPrompt, ClosesOnTheTickAfterTheConflictEnds)
{
    raiseConflict();
    auto& editor = *rig->editor;
    rig->tick (zarn::platform::nowMs());
    ASSERT_TRUE (editor.linkTempoPromptOpen);

    transport().state.ownTempo = 100.0;
    ASSERT_TRUE (tickUntil ([this]
                            { return transport().state.linkMode.load() != LinkMode::conflict; }));
    EXPECT_EQ (editor.dialog, nullptr);
    EXPECT_FALSE (editor.linkTempoPromptOpen);
}

// With linkAsked already set, the cancel answer only closes the prompt and writes no
// sessionTempoTaken trace.
TEST_F (LinkTempoPrompt, AnAnswerAfterTheConflictWasSettledOnlyCloses)
{
    raiseConflict();
    auto& editor = *rig->editor;
    rig->tick (zarn::platform::nowMs());
    ASSERT_TRUE (editor.linkTempoPromptOpen);

    transport().linkAsked = true; // settled meanwhile
    const auto mark = zarn::DiagnosticTrace::instance().writeCount();
    press (editor.dialog->cancelButton);
    EXPECT_EQ (editor.dialog, nullptr);
    EXPECT_FALSE (tracedTransport (mark, zarn::TraceReason::sessionTempoTaken)) << "the late answer takes no tempo";
}

//==============================================================================
TEST (DialogFocus, ADialogHoldsTheKeyboardWheneverTheWindowHasIt)
{
    // The tour prompt opens on the first tick, before the window shows, and without focus. Once
    // the window is on the desktop and in front, ticks must give the dialog the keyboard within
    // five seconds.
    if (! uitest::haveDisplay())
        GTEST_SKIP() << "needs a display (the test script provides Xvfb)";
    // The window takes the display's keyboard: not while another test types into its own.
    const uitest::RealInputLock inputLock;
    editortest::forgetSettings();
    editortest::ProcessorRig rig;
    auto editor = std::make_unique<KorvalAudioProcessorEditor> (rig.processor);
    ASSERT_NE (editor->dialog, nullptr) << "the tour prompt, opened on the first tick before the window shows";
    EXPECT_FALSE (editor->dialog->hasKeyboardFocus (true));

    editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
    editor->setVisible (true);
    editor->toFront (true);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    // Each pass brings the window forward again if it lost the display's focus, then runs messages
    // and ticks, since the dialog takes focus on a tick.
    while (! editor->dialog->hasKeyboardFocus (true) && std::chrono::steady_clock::now() < giveUp)
    {
        if (! editor->getPeer()->isFocused())
            editor->toFront (true); // other tests' windows share the display
        uitest::dispatchPendingMessages();
        editor->tick (zarn::platform::nowMs());
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    ASSERT_TRUE (editor->dialog->hasKeyboardFocus (true));

    // The window hands the keyboard elsewhere (as it does when it regains it): the dialog takes
    // it back on the next tick.
    editor->resetButton.grabKeyboardFocus();
    ASSERT_FALSE (editor->dialog->hasKeyboardFocus (true));
    // Ticks until the dialog has taken the keyboard back, bringing the window forward whenever it
    // lost focus.
    ASSERT_TRUE (editortest::runMessagesUntil ([&]
                                               {
                                                   if (! editor->getPeer()->isFocused())
                                                       editor->toFront (true);
                                                   editor->tick (zarn::platform::nowMs());
                                                   return editor->dialog->hasKeyboardFocus (true); },
                                               std::chrono::seconds (5)));

    // Escape from the keyboard answers it.
    ASSERT_TRUE (editor->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey)));
    // Escape declines the tour, so tourDone is stored as "1".
    uitest::dispatchPendingMessages();
    EXPECT_EQ (editor->dialog, nullptr);
    EXPECT_EQ (zarn::GlobalSettings::get ("tourDone"), "1");
    editor->removeFromDesktop();
}
