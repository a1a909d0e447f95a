// The window on the (virtual) display, driven by real X input (xdotool): after a click on a
// control or on an empty place, Return and Space reach the window unanswered, to go on to the
// host, and press nothing; a dialog still answers Return and Escape. What is typed into a panel's
// field is committed by a click on the panel's empty place or on a selector, and the keys after
// it reach no field; Tab leaves no panel; About answers Escape again after its save dialog. There
// is one pointer for every test process on the display, so each test runs its steps in one go.

#include "ui/UiTestSupport.h"
#include "ui/osc/OscDirectoryPanel.h"
#include "ui/panels/LoopPanel.h"
#include "ui/shell/EditorLayout.h"
#include "ui/shell/EditorRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace
{
using uitest::onScreen;
using uitest::xdotool;

/** Everything the host hears of every parameter, as "<id> begin", "<id> <value>", "<id> end". */
class HostHears final : private juce::AudioProcessorParameter::Listener
{
public:
    explicit HostHears (juce::AudioProcessor& processorToWatch) : processor (processorToWatch)
    {
        for (auto* parameter : processor.getParameters())
            parameter->addListener (this);
    }

    ~HostHears() override
    {
        for (auto* parameter : processor.getParameters())
            parameter->removeListener (this);
    }

    [[nodiscard]] std::vector<std::string> take()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return std::exchange (events, {});
    }

private:
    void parameterValueChanged (int index, float value) override { add (index, juce::String (value, 2)); }
    void parameterGestureChanged (int index, bool starting) override { add (index, starting ? "begin" : "end"); }

    void add (int index, const juce::String& what)
    {
        const auto* parameter = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[index]);
        const std::lock_guard<std::mutex> lock (mutex); // the engine may publish from the audio thread
        events.push_back ((parameter != nullptr ? parameter->paramID : juce::String (index)).toStdString() + " " + what.toStdString());
    }

    juce::AudioProcessor& processor;
    std::mutex mutex;
    std::vector<std::string> events;
};

/** The keys that reach the top of the window with no component answering them: what a plug-in
    window passes on to its host. */
class KeysPassedOn final : public juce::KeyListener
{
public:
    bool keyPressed (const juce::KeyPress& key, juce::Component*) override
    {
        ++keys;
        if (key == juce::KeyPress::returnKey)
            ++returns;
        if (key == juce::KeyPress::spaceKey)
            ++spaces;
        return false;
    }

    int keys = 0;
    int returns = 0;
    int spaces = 0;
};

/** The window at (100, 100), the host playing at 120 BPM while the tempo was set to 100 through
    its parameter, as a host's automation would: a press of Sync would jump it to 120. */
class KeysOnScreen : public uitest::RigOnDisplayTest<editortest::EditorRig, uitest::RealInputTest>
{
protected:
    std::unique_ptr<editortest::EditorRig> makeRig() override
    {
        auto made = std::make_unique<editortest::EditorRig>();
        made->host.playing = true;
        made->blocks (8);
        auto& tempo = *made->processor.getParameterState().getParameter (KorvalParameters::globalParameterId ("tempo"));
        tempo.setValueNotifyingHost (tempo.convertTo0to1 (100.0f));
        made->processor.timerTick();
        made->blocks (8);
        made->processor.timerTick();
        made->editor->setTopLeftPosition (100, 100);
        return made;
    }

    void SetUp() override
    {
        RigOnDisplayTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        heard = std::make_unique<HostHears> (rig->processor);
        rig->editor->addKeyListener (&passedOn);

        // A fresh display may drop the first keys while it loads its key map: a Space on the
        // untouched window, which answers nothing, until one arrives.
        ASSERT_TRUE (xdotool ("mousemove " + restingPlace()));
        for (int attempt = 0; attempt < 5 && passedOn.spaces == 0; ++attempt)
        {
            ASSERT_TRUE (xdotool ("key space"));
            static_cast<void> (uitest::runMessagesUntil ([this]
                                                         { return passedOn.spaces > 0; },
                                                         std::chrono::seconds (2)));
        }
        ASSERT_GT (passedOn.spaces, 0) << "no key reaches the window";
        ASSERT_EQ (tempoNow(), "100.0");
        ASSERT_NE (rig->editor->loopStrip.getFace (0), nullptr) << "a new window has tape 1";
    }

    void TearDown() override
    {
        if (rig != nullptr)
            rig->editor->removeKeyListener (&passedOn);
        heard.reset();
        RigOnDisplayTest::TearDown();
    }

    KorvalAudioProcessorEditor& editor() { return *rig->editor; }

    std::string tempoNow()
    {
        auto& tempo = *rig->processor.getParameterState().getParameter (KorvalParameters::globalParameterId ("tempo"));
        return juce::String (tempo.convertFrom0to1 (tempo.getValue()), 1).toStdString();
    }

    /** What a stray key could change besides a parameter: the grid, the tempo, the tapes'
        states and which panels are open. */
    std::string windowState()
    {
        const auto& model = rig->processor.getModel();
        std::string state = "grid " + std::to_string (model.grid.rows) + "x" + std::to_string (model.grid.columns) + " #"
                            + std::to_string ((int) model.grid.changeCount) + ", tempo " + tempoNow() + ", tapes";
        for (const auto& tape : rig->processor.getTapes())
            state += " " + std::to_string ((int) tape.audio.state.load());
        const auto& e = editor();
        state += ", open:";
        const std::pair<const char*, bool> panels[] = {
            { "settings", e.settingsOpen },
            { "tape", e.loopPanel != nullptr },
            { "osc", e.oscDirectory != nullptr },
            { "midi", e.midiPanel != nullptr },
            { "dialog", e.dialog != nullptr },
            { "about", e.aboutPanel != nullptr },
            { "tour", e.tour != nullptr },
        };
        for (const auto& [name, open] : panels)
            if (open)
                state += std::string (" ") + name;
        return state;
    }

    /** A point of the header that answers nothing: between Reset and Add loop. */
    juce::String restingPlace()
    {
        const auto& e = editor();
        return onScreen (e, juce::Point<int> { (e.resetButton.getRight() + e.addLoopButton.getX()) / 2, e.resetButton.getBounds().getCentreY() });
    }

    /** Clicks a point of the window and waits two of its ticks. */
    void click (const juce::String& at)
    {
        ASSERT_TRUE (xdotool ("mousemove " + at + " click 1"));
        uitest::runMessagesFor (70);
    }

    void click (juce::Component& component, juce::Point<int> at) { click (onScreen (component, at)); }
    void click (juce::Component& component) { click (onScreen (component)); }

    /** Clicks into a field and types over what it holds; true once the field shows it. Another
        test's window may take the display's keyboard meanwhile: then it starts again. */
    void typeInto (juce::Component& field, const std::function<juce::String()>& text, const juce::String& typed)
    {
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            ASSERT_TRUE (uitest::takeDisplayKeyboard (*field.getTopLevelComponent()));
            ASSERT_NO_FATAL_FAILURE (click (field));
            ASSERT_TRUE (uitest::runMessagesUntil ([&]
                                                   { return field.hasKeyboardFocus (true); },
                                                   std::chrono::seconds (5)));
            ASSERT_TRUE (xdotool ("key ctrl+a type --delay 20 " + typed));
            if (uitest::runMessagesUntil ([&]
                                          { return text() == typed; },
                                          std::chrono::seconds (2)))
                return;
        }
        FAIL() << "what was typed never reached the field";
    }

    void typeInto (juce::TextEditor& field, const juce::String& typed)
    {
        typeInto (
            field, [&field]
            { return field.getText(); },
            typed);
    }

    /** Types with the window holding the display's keyboard, and waits for every key to reach
        the top of the window unanswered. */
    void typeNowhere (const juce::String& keys)
    {
        ASSERT_TRUE (uitest::takeDisplayKeyboard (editor()));
        const auto before = passedOn.keys;
        ASSERT_TRUE (xdotool ("type --delay 20 " + keys));
        EXPECT_TRUE (uitest::runMessagesUntil ([&]
                                               { return passedOn.keys >= before + keys.length(); },
                                               std::chrono::seconds (5)))
            << "a key was answered inside the window";
        uitest::runMessagesFor (70);
    }

    /** Rests the pointer where it answers nothing, presses Return and Space, and checks that
        both reached the top of the window and that neither changed anything or reached a
        parameter. */
    void expectReturnAndSpaceDoNothing (const std::string& after)
    {
        SCOPED_TRACE (after);
        ASSERT_TRUE (xdotool ("mousemove " + restingPlace()));
        uitest::runMessagesFor (70);
        static_cast<void> (heard->take());
        const auto before = windowState();
        const auto returns = passedOn.returns, spaces = passedOn.spaces;

        ASSERT_TRUE (xdotool ("key Return space"));
        ASSERT_TRUE (uitest::runMessagesUntil ([&]
                                               { return passedOn.spaces > spaces; },
                                               std::chrono::seconds (5)))
            << "Space never reached the window unanswered";
        uitest::runMessagesFor (200); // a button's click arrives as a message
        rig->blocks (4);
        rig->processor.timerTick();

        EXPECT_EQ (passedOn.returns, returns + 1) << "Return was answered inside the window";
        EXPECT_EQ (heard->take(), std::vector<std::string> {});
        EXPECT_EQ (windowState(), before);
    }

    /** Opens the OSC reference at its tape aliases, once it has grown to its place; null when
        it never did. */
    OscDirectoryPanel::TapeAliases* openTapeAliases()
    {
        auto& e = editor();
        e.openOscDirectory();
        if (! uitest::runMessagesUntil ([&]
                                        { return e.oscDirectory != nullptr && ! e.oscDirectoryAnimation.isRunning(); }))
            return nullptr;
        auto& reference = dynamic_cast<OscDirectoryPanel&> (*e.oscDirectory);
        reference.showMessage (-1);
        reference.refresh();
        return reference.tapeAliases.get();
    }

    /** Clicks Reset and waits for its dialog to take the keyboard. */
    void openResetDialog()
    {
        click (onScreen (editor().resetButton));
        ASSERT_TRUE (uitest::runMessagesUntil ([this]
                                               { return editor().dialog != nullptr && editor().dialog->hasKeyboardFocus (true); }));
    }

    std::unique_ptr<HostHears> heard;
    KeysPassedOn passedOn;
};

/** The save dialog's window while it is open. */
juce::Component* saveDialog()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent (i);
            window != nullptr && window->isShowing() && juce::String (typeid (*window).name()).contains ("FileChooserDialogBox"))
            return window;
    return nullptr;
}

/** The text field of the dialog where the file's name is typed. */
juce::TextEditor* fileNameField (juce::Component& dialog)
{
    juce::TextEditor* found = nullptr;
    const std::function<void (juce::Component&)> visit = [&] (juce::Component& c)
    {
        for (auto* child : c.getChildren())
        {
            if (auto* field = dynamic_cast<juce::TextEditor*> (child); field != nullptr && field->isShowing() && ! field->isReadOnly())
                found = field;
            visit (*child);
        }
    };
    visit (dialog);
    return found;
}
} // namespace

TEST_F (KeysOnScreen, ReturnAndSpaceAfterAClickPressNothingAndADialogStillAnswersThem)
{
    auto& e = editor();
    auto& strip = e.loopStrip;
    auto& face = *strip.getFace (0);

    // An empty cell of the grid: the first key a click there could land on is tape 1's ARM.
    ASSERT_EQ (rig->processor.getModel().grid.cell (0, 1), -1);
    const auto emptyCell = e.getLocalArea (&strip.getGridComponent(), strip.slotBounds (0, 1).toNearestInt()).getCentre();
    click (onScreen (e, emptyCell));
    expectReturnAndSpaceDoNothing ("an empty cell");

    // A tape's STOP (which pulses the host's stop), then empty header space.
    click (onScreen (face, face.getKey (LoopCommand::Type::stopRecord).getBounds().getCentre()));
    click (restingPlace());
    expectReturnAndSpaceDoNothing ("STOP, then the header");

    // Add row adds one row, and the keys no more.
    auto& addRow = strip.getGridButton (GridButton::Kind::addRow);
    const auto rows = rig->processor.getModel().grid.rows;
    click (onScreen (addRow));
    ASSERT_EQ (rig->processor.getModel().grid.rows, rows + 1);
    expectReturnAndSpaceDoNothing ("Add row");

    // A tape panel closed by its close button: the keyboard must not fall to a header button
    // (Sync would take the host's 120 BPM).
    click (onScreen (face, face.getCaret().getBounds().getCentre()));
    ASSERT_TRUE (uitest::runMessagesUntil ([&e]
                                           { return e.loopPanel != nullptr && ! e.loopPanelAnimation.isRunning(); }));
    EXPECT_TRUE (e.hasKeyboardFocus (false)) << "the panel opened without taking the keyboard";
    auto& closeButton = dynamic_cast<LoopPanel&> (*e.loopPanel).closeButton;
    click (onScreen (closeButton));
    ASSERT_TRUE (uitest::runMessagesUntil ([&e]
                                           { return e.loopPanel == nullptr; }));
    expectReturnAndSpaceDoNothing ("a tape panel's close button");

    // The Reset dialog takes the keyboard; Escape cancels it.
    ASSERT_NO_FATAL_FAILURE (openResetDialog());
    ASSERT_TRUE (xdotool ("mousemove " + restingPlace() + " key Escape"));
    ASSERT_TRUE (uitest::runMessagesUntil ([&e]
                                           { return e.dialog == nullptr; }));
    expectReturnAndSpaceDoNothing ("Escape on the Reset dialog");

    // And Return answers it: the host hears the init pulse.
    ASSERT_NO_FATAL_FAILURE (openResetDialog());
    static_cast<void> (heard->take());
    ASSERT_TRUE (xdotool ("mousemove " + restingPlace() + " key Return"));
    ASSERT_TRUE (uitest::runMessagesUntil ([&e]
                                           { return e.dialog == nullptr; }));
    const auto init = KorvalParameters::globalParameterId ("init").toStdString();
    const auto events = heard->take();
    EXPECT_NE (std::find (events.begin(), events.end(), init + " begin"), events.end());
    EXPECT_NE (std::find (events.begin(), events.end(), init + " end"), events.end());
}

TEST_F (KeysOnScreen, AClickAwayCommitsAPanelsFieldAndTheKeysAfterItReachNoField)
{
    auto& e = editor();
    auto& server = rig->processor.getOscServer();

    // The OSC port: "81" and a click on the panel's empty place; the "5" after it is no part of it.
    e.setSettingsOpen (true);
    e.settingsPanel.showTab (SettingsPanel::connectionsTabIndex);
    ASSERT_TRUE (uitest::runMessagesUntil ([&]
                                           { return ! e.settingsAnimation.isRunning(); }));
    auto& port = e.settingsPanel.portEditor;
    ASSERT_NO_FATAL_FAILURE (typeInto (port, "81"));
    ASSERT_EQ (port.getText(), "81");
    ASSERT_NO_FATAL_FAILURE (click (e, uitest::emptyPlaceAround (e, port)));
    typeNowhere ("5");
    EXPECT_FALSE (port.hasKeyboardFocus (true));
    EXPECT_EQ (port.getText(), "9595") << "the refused 81 gave way to the port in use, and the 5 went nowhere";
    EXPECT_EQ (server.getConfig().port, 9595);

    // Then "8100" and a click on the Version selector.
    ASSERT_NO_FATAL_FAILURE (typeInto (port, "8100"));
    ASSERT_NO_FATAL_FAILURE (click (e.settingsPanel.versionSelector));
    typeNowhere ("5");
    EXPECT_EQ (port.getText(), "8100");
    EXPECT_EQ (server.getConfig().port, 8100);

    // An alias on the OSC reference: "Lead", a click on the empty column, then "x".
    auto* aliases = openTapeAliases();
    ASSERT_NE (aliases, nullptr);
    auto& alias = aliases->rows.front()->aliasEditor;
    ASSERT_NO_FATAL_FAILURE (typeInto (alias, "Lead"));
    ASSERT_NO_FATAL_FAILURE (click (*aliases, { aliases->getWidth() - 10, aliases->getHeight() - 10 }));
    typeNowhere ("x");
    EXPECT_EQ (alias.getText(), "Lead");
    EXPECT_EQ (server.getConfig().aliases[0], "Lead");
}

TEST_F (KeysOnScreen, TabFromThePanelsLastFieldStaysInThePanel)
{
    // The alias field of the OSC reference, its only field, over the tape's face.
    auto* aliases = openTapeAliases();
    ASSERT_NE (aliases, nullptr);
    auto& alias = aliases->rows.front()->aliasEditor;

    // What is typed after Tab goes into the field: the tape behind the panel is never renamed.
    ASSERT_NO_FATAL_FAILURE (typeInto (alias, "Bass"));
    ASSERT_TRUE (xdotool ("key Tab type y"));
    EXPECT_TRUE (uitest::runMessagesUntil ([&]
                                           { return alias.getText().contains ("y"); },
                                           std::chrono::seconds (5)))
        << alias.getText();
    EXPECT_TRUE (alias.hasKeyboardFocus (true));
    EXPECT_EQ (rig->processor.tapeDisplayName (0), "Tape 1");
}

TEST_F (KeysOnScreen, AboutAnswersEscapeAfterItsSaveDialogSavedOrCancelled)
{
    auto& e = editor();
    const auto report = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("zarn-focus-report", ".zip");
    for (const auto save : { false, true })
    {
        SCOPED_TRACE (save ? "saved" : "cancelled");
        ASSERT_NO_FATAL_FAILURE (click (e, EditorLayout::logo (e.settingsButton.getBounds()).getCentre()));
        ASSERT_TRUE (uitest::runMessagesUntil ([&]
                                               { return e.aboutPanel != nullptr && ! e.aboutAnimation.isRunning()
                                                        && e.aboutPanel->hasKeyboardFocus (false); },
                                               std::chrono::seconds (5)));
        auto& about = *e.aboutPanel;
        ASSERT_TRUE (about.saveButton.isEnabled()) << "collecting diagnostic data is on";

        ASSERT_NO_FATAL_FAILURE (click (about.saveButton));
        ASSERT_TRUE (uitest::runMessagesUntil ([]
                                               { return saveDialog() != nullptr; },
                                               std::chrono::seconds (5)));
        auto* dialog = saveDialog();
        ASSERT_FALSE (about.hasKeyboardFocus (true)) << "the dialog has the keyboard";
        if (save)
        {
            auto* name = fileNameField (*dialog);
            ASSERT_NE (name, nullptr);
            ASSERT_NO_FATAL_FAILURE (typeInto (*name, report.getFullPathName()));
            // The first Return takes the folder from the path typed, the second saves.
            ASSERT_TRUE (xdotool ("key Return"));
            uitest::runMessagesFor (200);
            ASSERT_TRUE (xdotool ("key Return"));
        }
        else
        {
            ASSERT_TRUE (xdotool ("mousemove " + onScreen (*dialog) + " key Escape"));
        }
        ASSERT_TRUE (uitest::runMessagesUntil ([]
                                               { return saveDialog() == nullptr; },
                                               std::chrono::seconds (5)));
        if (save)
        {
            ASSERT_TRUE (uitest::runMessagesUntil ([&]
                                                   { return about.statusText.isNotEmpty(); }));
            EXPECT_TRUE (report.existsAsFile());
        }

        // Escape, with the pointer resting on the panel, closes it.
        ASSERT_TRUE (xdotool ("mousemove " + onScreen (about.versionLabel)));
        uitest::runMessagesFor (70);
        ASSERT_TRUE (uitest::takeDisplayKeyboard (e));
        ASSERT_TRUE (xdotool ("key Escape"));
        EXPECT_TRUE (uitest::runMessagesUntil ([&]
                                               { return e.aboutPanel == nullptr; },
                                               std::chrono::seconds (5)))
            << "About no longer answers Escape";
        uitest::runMessagesFor (200); // the closing fade
    }
    report.deleteFile();
}
