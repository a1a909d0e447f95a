/*
 * Tests the editor's About panel with mouse and key events handed straight to the editor rather
 * than through a real pointer. A release on the logo tile opens the panel. The tests then check
 * the tile's exact edges and cursor, the panel's centring and its fresh state on each opening, and
 * its closing by Escape or by a click outside. They also cover the fade on screen and saving a
 * report through a replaced file chooser. All but one test work on the rig's editor without a
 * desktop window; the fade test puts the editor on the desktop under the real-input lock.
 */
#include "core/DiagnosticTrace.h"
#include "ui/shell/EditorRig.h"

#include <gtest/gtest.h>

using editortest::EditorRig;

namespace
{
// Builds a left-button event whose mouse-down position and time equal the event's own, with a
// click count of 1, so it reads as a press and release in place with no drag.
juce::MouseEvent mouseAt (juce::Component& component, juce::Point<int> position)
{
    const auto at = position.toFloat();
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys::leftButtonModifier,
             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component, now, at, now, 1, false };
}

/** A window whose About panel shows the reserved test addresses. */
struct AboutRig : EditorRig
{
    // The second contact is the address the save test later expects in its status text; the third
    // is left empty.
    AboutRig() { editor->aboutContacts = { "https://zarn.example", "support@zarn.example", {} }; }

    // Calls mouseUp directly with no mouseDown before it, so these tests cover only what a release
    // does.
    void releaseAt (juce::Point<int> position)
    {
        editor->mouseUp (mouseAt (*editor, position));
    }
};
} // namespace

TEST (AboutOpening, AReleaseOnTheLogoOpensThePanelAndTheHandShowsOverExactlyThatTile)
{
    AboutRig rig;
    auto& editor = *rig.editor;
    const auto right = editor.settingsButton.getRight();
    // Each closed row lies one pixel past an edge of the opening rows: the tile spans x from right
    // + 12 to right + 137 and y from 16 to 51, both inclusive.
    const struct
    {
        juce::Point<int> at;
        bool opens;
    } releases[] = {
        { { right + 12, 16 }, true },
        { { right + 137, 51 }, true },
        { { right + 138, 16 }, false },
        { { right + 12, 52 }, false },
        { { right + 11, 30 }, false },
        { { right + 60, 15 }, false },
    };
    for (const auto& row : releases)
    {
        SCOPED_TRACE (row.at.toString());
        rig.releaseAt (row.at);
        EXPECT_EQ (editor.aboutPanel != nullptr, row.opens);
        // Closed between rows so every release starts with no panel open.
        editor.closeAbout();

        // The same point is hovered: the pointing hand must show exactly where a release opens the
        // panel.
        editor.mouseMove (mouseAt (editor, row.at));
        EXPECT_EQ (editor.getMouseCursor() == juce::MouseCursor (juce::MouseCursor::PointingHandCursor), row.opens);
    }
}

TEST (AboutOpening, ThePanelIsCentredAndEachOpeningIsAFreshOne)
{
    AboutRig rig;
    auto& editor = *rig.editor;
    const auto logo = juce::Point<int> (editor.settingsButton.getRight() + 20, 30);

    // The panel stays 400 × 508 and is centred: (1200 − 400) / 2 = 400 and (760 − 508) / 2 = 126;
    // for 900 × 560 this gives 250 and 26.
    const struct
    {
        int width, height;
        juce::Rectangle<int> bounds;
    } sizes[] = { { 1200, 760, { 400, 126, 400, 508 } }, { 900, 560, { 250, 26, 400, 508 } } };
    for (const auto& row : sizes)
    {
        editor.setSize (row.width, row.height);
        rig.releaseAt (logo);
        ASSERT_NE (editor.aboutPanel, nullptr);
        EXPECT_EQ (editor.aboutPanel->getBounds(), row.bounds);
        EXPECT_EQ (editor.aboutScrim.getBounds(), editor.getLocalBounds());
    }
    // An open panel keeps to the middle as the window is resized.
    editor.setSize (1200, 760);
    EXPECT_EQ (editor.aboutPanel->getBounds(), sizes[0].bounds);
    EXPECT_EQ (editor.aboutScrim.getBounds(), editor.getLocalBounds());

    // A status is put on the open panel, then the logo is released again while it is open; the
    // empty status afterwards shows the second release built a new panel.
    editor.aboutPanel->statusText = "Couldn't save the report there";
    editor.aboutPanel->resized();
    rig.releaseAt (logo);
    ASSERT_NE (editor.aboutPanel, nullptr);
    EXPECT_TRUE (editor.aboutPanel->statusText.isEmpty());
    EXPECT_TRUE (editor.aboutPanel->statusLabel.getText().isEmpty());
    // The stacking must be panel over scrim over loop strip, so the scrim covers the strip and the
    // panel sits above the scrim.
    EXPECT_GT (editor.getIndexOfChildComponent (editor.aboutPanel.get()), editor.getIndexOfChildComponent (&editor.aboutScrim));
    EXPECT_GT (editor.getIndexOfChildComponent (&editor.aboutScrim), editor.getIndexOfChildComponent (&editor.loopStrip));

    // Starting the tour must take down both the panel and its scrim.
    editor.startTour();
    EXPECT_EQ (editor.aboutPanel, nullptr);
    EXPECT_EQ (editor.aboutScrim.getParentComponent(), nullptr);
}

TEST (AboutOpening, TheSaveButtonFollowsTheCollectionSwitchAsItWasAtOpening)
{
    AboutRig rig;
    auto& trace = zarn::DiagnosticTrace::instance();
    const auto was = trace.isEnabled();
    const auto logo = juce::Point<int> (rig.editor->settingsButton.getRight() + 20, 30);
    for (const auto on : { false, true })
    {
        trace.setEnabled (on);
        rig.releaseAt (logo);
        // Flipped straight after opening: the save button must still match the switch as it was at
        // opening.
        trace.setEnabled (! on); // later changes show only in the next panel
        EXPECT_EQ (rig.editor->aboutPanel->saveButton.isEnabled(), on);
    }
    trace.setEnabled (was);
}

TEST (AboutClosing, PlainEscapeOrAClickOutsideClosesAndTheClickReachesNothingBelow)
{
    AboutRig rig;
    auto& editor = *rig.editor;
    const auto logo = juce::Point<int> (editor.settingsButton.getRight() + 20, 30);

    // Escape with shift, ctrl or alt is not consumed, and the panel must still be there once
    // pending messages have run.
    for (const auto modifiers : { juce::ModifierKeys::shiftModifier, juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::altModifier })
    {
        rig.releaseAt (logo);
        EXPECT_FALSE (editor.aboutPanel->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, modifiers, 0)));
        uitest::dispatchPendingMessages();
        EXPECT_NE (editor.aboutPanel, nullptr);
    }

    rig.releaseAt (logo);
    // Plain Escape is consumed, but the close happens only after the posted messages are
    // dispatched.
    EXPECT_TRUE (editor.aboutPanel->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    uitest::dispatchPendingMessages();
    EXPECT_EQ (editor.aboutPanel, nullptr);
    EXPECT_EQ (editor.aboutScrim.getParentComponent(), nullptr);

    // Outside the panel the layer takes the press, so the settings button under it stays idle.
    rig.releaseAt (logo);
    editor.setVisible (true); // off screen, but finding what lies under a point needs it
    const auto settingsCentre = editor.settingsButton.getBounds().getCentre();
    auto* under = editor.getComponentAt (settingsCentre);
    ASSERT_EQ (under, &editor.aboutScrim);
    const auto settingsWasOpen = editor.settingsOpen;
    // The scrim covers the editor's whole local area (checked above), so the editor point works as
    // a scrim point here.
    editor.aboutScrim.mouseDown (mouseAt (editor.aboutScrim, settingsCentre));
    uitest::dispatchPendingMessages();
    EXPECT_EQ (editor.aboutPanel, nullptr);
    EXPECT_EQ (editor.aboutScrim.getParentComponent(), nullptr);
    EXPECT_EQ (editor.settingsOpen, settingsWasOpen);
}

TEST (AboutClosing, OnScreenThePanelFadesOutAndItsLayerLeavesAtOnce)
{
    if (! uitest::haveDisplay())
        GTEST_SKIP() << "needs a display (the test script provides Xvfb)";
    const uitest::RealInputLock inputLock; // the panel takes the display's keyboard
    AboutRig rig;
    auto& editor = *rig.editor;
    editor.addToDesktop (0); // a panel fades only on screen
    editor.setVisible (true);
    // Takes the editor off the desktop even when an ASSERT below ends the test early.
    struct OffScreen
    {
        juce::Component& window;
        ~OffScreen() { window.removeFromDesktop(); }
    } offScreen { editor };

    rig.releaseAt ({ editor.settingsButton.getRight() + 20, 30 });
    ASSERT_NE (editor.aboutPanel, nullptr);
    editor.aboutAnimation.stop();
    const auto bounds = editor.aboutPanel->getBounds();
    const auto started = juce::Time::getMillisecondCounterHiRes();
    editor.aboutPanel->onClose(); // what Escape posts (above): looked at before the fade can end
    EXPECT_EQ (editor.aboutPanel, nullptr);
    EXPECT_EQ (editor.aboutScrim.getParentComponent(), nullptr);

    // The panel is gone; a picture of it fades in its place.
    juce::Component* picture = nullptr;
    // Finds the picture as a visible child with the panel's last bounds; if several match, the
    // last one wins.
    for (auto* child : editor.getChildren())
        if (child->getBounds() == bounds && child->isVisible())
            picture = child;
    ASSERT_NE (picture, nullptr);
    // The SafePointer turns null when the picture is deleted, which marks the end of the fade.
    const juce::Component::SafePointer<juce::Component> fading (picture);
    ASSERT_TRUE (editortest::runMessagesUntil ([&]
                                               { return fading == nullptr; }));
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - started, 100.0) << "it fades, it does not vanish";
}

TEST (AboutSavingInWindow, TheWindowsPanelWritesTheProcessorsReportThroughTheChosenPath)
{
    AboutRig rig;
    auto& editor = *rig.editor;
    juce::TemporaryFile target (".zip");
    rig.releaseAt ({ editor.settingsButton.getRight() + 20, 30 });
    ASSERT_NE (editor.aboutPanel, nullptr);
    // Replaced so no dialog opens: the temporary file is handed straight to the callback.
    editor.aboutPanel->chooseFile = [&target] (const juce::File&, std::function<void (const juce::File&)> onChosen)
    { onChosen (target.getFile()); };
    editor.aboutPanel->save();
    // Polled, because the status text may be set only after queued messages have run.
    ASSERT_TRUE (editortest::runMessagesUntil ([&]
                                               { return editor.aboutPanel->statusText.isNotEmpty(); }));
    EXPECT_TRUE (editor.aboutPanel->statusText.startsWith ("Saved. Send it to support@zarn.example\n"));

    juce::ZipFile zip (target.getFile());
    ASSERT_NE (zip.getEntry ("report.txt"), nullptr);
    std::unique_ptr<juce::InputStream> stream (zip.createStreamForEntry (*zip.getEntry ("report.txt")));
    ASSERT_NE (stream, nullptr);
    const auto lines = juce::StringArray::fromLines (stream->readEntireStreamAsString());
    // Index 2 is the report's third line.
    EXPECT_TRUE (lines[2].startsWith ("Audio: 48000 Hz, 512-sample blocks")) << lines[2];
}
