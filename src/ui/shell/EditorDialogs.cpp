#include "ui/shell/KorvalAudioProcessorEditor.h"

#include "core/TraceEvents.h"
#include "plugin/KorvalAudioProcessor.h"
#include "state/GlobalSettings.h"
#include "ui/shell/EditorLayout.h"

namespace
{
/** A tempo as a prompt shows it: one decimal and " bpm". */
juce::String tempoText (double bpm)
{
    return juce::String (bpm, 1) + " bpm";
}

void setStyle (juce::Button& button, ButtonStyle style)
{
    button.getProperties().set (StyleProperty::buttonStyle(), (int) style);
}
} // namespace

void KorvalAudioProcessorEditor::confirm (const juce::String& title, const juce::String& message, const juce::String& acceptText,
                                          std::function<void()> action, const juce::String& cancelText, bool destructive)
{
    closeDialog();

    dialogScrim.onClick = [this]
    { closeDialog(); };
    dialogScrim.setBounds (getLocalBounds());
    dialogScrim.setVisible (true);
    addAndMakeVisible (dialogScrim);
    dialogScrim.toFront (false);

    dialog = std::make_unique<ConfirmPanel> (title, message, acceptText, cancelText);
    if (destructive)
        setStyle (dialog->acceptButton, ButtonStyle::primaryDanger);

    dialog->onCancel = [this]
    { closeDialog(); };
    // The action is copied out first: closing deletes the panel that holds it.
    dialog->onAccept = [this, action = std::move (action)]
    {
        const auto run = action;
        closeDialog();
        if (run)
            run();
    };

    openOverlay (*dialog, EditorLayout::dialog (getWidth(), getHeight()), dialogAnimation, panelStartScale,
                 EditorLayout::dialog (getWidth(), getHeight()).getCentre().toFloat(), {});

    // Off screen (the window's first tick runs before the host shows it) the focus cannot be
    // taken yet: the timer hands it over once the window is there and has the keyboard.
    if (dialog->isShowing())
        dialog->grabKeyboardFocus();
}

void KorvalAudioProcessorEditor::choose (const juce::String& title, const juce::String& message, const juce::String& firstText,
                                         std::function<void()> firstAction, const juce::String& secondText,
                                         std::function<void()> secondAction)
{
    confirm (title, message, firstText, std::move (firstAction), "Cancel", false);

    auto& alternative = dialog->alternativeButton;
    alternative.setButtonText (secondText);
    alternative.setVisible (true);
    dialog->resized();
    dialog->onAlternative = [this, action = std::move (secondAction)]
    {
        const auto run = action;
        closeDialog();
        if (run)
            run();
    };
}

void KorvalAudioProcessorEditor::closeDialog()
{
    linkTempoPromptOpen = false;
    askedOscDevice.clear();
    if (dialog == nullptr)
        return;

    closeOverlay (dialog, dialogAnimation);
    removeChildComponent (&dialogScrim);
}

juce::Component* KorvalAudioProcessorEditor::panelAnsweringKeys() const
{
    if (dialog != nullptr)
        return dialog.get();
    if (aboutPanel != nullptr)
        return aboutPanel.get();
    if (tour != nullptr)
        return &tour->getCard();
    return nullptr;
}

void KorvalAudioProcessorEditor::giveOpenPanelTheKeyboard()
{
    auto* panel = panelAnsweringKeys();
    if (panel == nullptr || ! panel->isShowing() || panel->hasKeyboardFocus (true))
        return;

    // While a dialog, the About panel or the tour's card is open it holds the keyboard whenever
    // the window has it: the window may get it only after the panel opened, take it back from a
    // file dialog, or hand it to itself (or the host's frame to a control of its own) when it
    // regains it. It is never taken from another window, nor from a text field of the window
    // being typed in (the learn panel stays above them all).
    const auto* peer = getPeer();
    if (peer == nullptr || ! peer->isFocused())
        return;
    if (auto* focused = getCurrentlyFocusedComponent();
        focused != nullptr && isParentOf (focused) && dynamic_cast<juce::TextEditor*> (focused) != nullptr)
        return;
    panel->grabKeyboardFocus();
}

//==============================================================================
void KorvalAudioProcessorEditor::askOscDevice (const juce::String& name)
{
    confirm (
        "OSC device", name + " wants to control zarn over the network (OSC). Allow it on this computer from now on?",
        "Allow", [this, name]
        { audioProcessor.getOscServer().approveDevice (name); },
        "Deny", false);

    askedOscDevice = name;
    const auto deny = [this, name]
    {
        closeDialog();
        audioProcessor.getOscServer().blockDevice (name);
    };
    dialog->onCancel = deny;
    dialogScrim.onClick = deny;
}

void KorvalAudioProcessorEditor::askLinkTempo()
{
    auto& transport = audioProcessor.getTransport();
    const auto own = tempoText (transport.state.ownTempo.load());
    const auto session = tempoText (transport.link.sessionTempo());

    const auto stillInConflict = [&transport]
    { return transport.state.linkMode.load() == LinkMode::conflict && ! transport.linkAsked; };

    confirm (
        "Ableton Link tempo",
        "zarn is at " + own + "; the Ableton Link session, with the host, is at " + session + ". Choose the tempo everything plays at.",
        "Use " + own, [stillInConflict, &transport]
        {
                 if (stillInConflict())
                     transport.linkAsked = true; },
        "Use " + session, false);

    linkTempoPromptOpen = true;
    const auto takeSessionTempo = [this, stillInConflict, &transport]
    {
        closeDialog();
        if (! stillInConflict())
            return;
        transport.linkAsked = true;
        transport.followHostTempo (zarn::TraceReason::sessionTempoTaken);
    };
    dialog->onCancel = takeSessionTempo;
    dialogScrim.onClick = takeSessionTempo;
}

void KorvalAudioProcessorEditor::askTour()
{
    confirm (
        "Learning tour", "Would you like to take a quick tour of the functionality and workflow?", "Yes", [this]
        { startTour(); },
        "No", false);

    const auto never = [this]
    {
        closeDialog();
        static_cast<void> (zarn::GlobalSettings::set ("tourDone", 1));
    };
    dialog->onCancel = never;
    dialogScrim.onClick = never;
}
