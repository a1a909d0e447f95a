/*
 * Builds the panel with three tabs (projects, settings, connections) over one scrolling content
 * component that holds every tab's controls at once, showing only the chosen tab's. The
 * constructor builds the rows and wires each control to a host parameter through a polled
 * attachment, or to processor state through onClick and onChange callbacks. refreshStatus works
 * the other way: it pushes processor, memory, Link and OSC state back into the controls without
 * sending notifications, and it leaves a slider alone while it is being dragged. resized splits
 * the tab strip and passes the content width to layoutContent, which places every tab's rows and
 * returns the current tab's height.
 */
#include "ui/panels/SettingsPanel.h"

#include "core/DiagnosticTrace.h"
#include "memory/MemoryBudget.h"
#include "platform/Platform.h"
#include "plugin/KorvalAudioProcessor.h"
#include "remote/MidiActions.h"
#include "ui/look/PanelDrawing.h"
#include "ui/look/ZarnLookAndFeel.h"
#include "ui/panels/ThresholdText.h"
#include "ui/widgets/MidiTargetMarks.h"

#include <cmath>

namespace
{
// The panel's frame: the glass margin and an inner inset.
constexpr int glassMargin = GlassPanel::margin;
// innerInset on each side is the 32 px (smallestInner) that resized takes off the width and
// height, after clamping so the inner size never goes below zero.
constexpr int innerInset = 16;
constexpr int innerOrigin = glassMargin + innerInset;
constexpr int smallestInner = 32;
// Each tab gets a third of the inner width less tabInset on each side; tabGap separates the tab
// row from the scrolling content and shrinks when the panel is too short.
constexpr int tabHeight = 28;
constexpr int tabInset = 2;
constexpr int tabGap = 16;

// The Settings tab's rows.
constexpr int headingHeight = 22;
// The top of the Settings tab, worked through: the SYNCHRONIZATION heading spans 0 to 22, the Link
// row spans 28 to 56, and RowCursor starts at 64, one rowGap below that row.
constexpr int headingGap = 6;
constexpr int linkRowTop = 28;
constexpr int firstRowTop = 64;
constexpr int rowHeight = 28;
constexpr int rowGap = 8;
// Labels take this column and their controls take the rest of the width; status lines start at
// this x so they sit under the controls.
constexpr int labelColumn = 112;
constexpr int toggleTextInset = 50; // the switch left of a toggle's text
constexpr int statusHeight = 16;
constexpr int statusGap = 8;
// Added by textHeight to every measured text, so a wrapped label has some room around it.
constexpr int textLayoutPadding = 8;
constexpr int layoutBudget = 9936; // never more height than this, whatever the texts say
constexpr int valueBoxWidth = 64;
constexpr int valueBoxHeight = 20;

// The Connections tab's rows.
constexpr int connectionsFieldWidth = 90; // the port editor and "Forget..."
// The help text gets a fixed box from 220 to 260 and the reference button sits right below it in
// layoutConnections.
constexpr int referenceHelpHeight = 40;
constexpr int referenceButtonWidth = 176;

constexpr float rowLabelPoints = 14.0f;
constexpr float statusPoints = 12.5f;

// Memory, in the slider's GB.
constexpr double memoryStepGb = 0.25;
constexpr double megabytesPerGb = 1024.0;
// 2^20 bytes and 2^30 bytes, so the slider's GB are binary: a 2 GB budget is 2048 MB, or
// 2147483648 bytes.
constexpr std::int64_t bytesPerMegabyte = std::int64_t (1) << 20;
constexpr double bytesPerGb = 1073741824.0;

// Recording buffer, in seconds.
constexpr double bufferStepSeconds = 32.0;
// Used by showBufferStatus when the engine reports no sample rate yet.
constexpr double fallbackSampleRate = 48000.0;
constexpr double bytesPerSecondPerHz = 8.0; // two channels of 4-byte samples

// refreshStatus swaps between this tooltip and bufferBusyTooltip as it disables and enables the
// buffer slider.
const juce::String bufferTooltip { "What this zarn keeps of its input, for Capture, and so the longest loop: the loop lengths offered "
                                   "are the ones that fit it at 20 bpm. Saved with this zarn in the set." };
const juce::String bufferBusyTooltip { "Disabled while a take is armed" };

// Medium weight at 14 pt. The build functions give it to the row labels, and RowCursor measures
// toggle texts with it.
juce::Font rowFont()
{
    return juce::Font (juce::FontOptions().withPointHeight (rowLabelPoints).withStyle ("Medium"));
}

/** The height of a text laid out in a font, wrapped to a width: whole pixels plus 8. */
int textHeight (const juce::String& text, const juce::Font& font, int width)
{
    // Example: a text whose layout is 17.3 px tall gives 18 + 8 = 26. A width below 1 is treated
    // as 1, so a very narrow column still produces a layout.
    juce::AttributedString attributed;
    attributed.setText (text);
    attributed.setFont (font);
    juce::TextLayout layout;
    layout.createLayout (attributed, (float) juce::jmax (1, width));
    return (int) std::ceil (layout.getHeight()) + textLayoutPadding;
}

/** Sets a label's text only when it differs. */
void showText (juce::Label& label, const juce::String& text)
{
    // Because no notification is sent, a refresh never fires the label's change listeners, and
    // equal text causes no repaint.
    if (label.getText() != text)
        label.setText (text, juce::dontSendNotification);
}

void showToggle (juce::Button& button, bool on)
{
    // dontSendNotification keeps the toggle's onClick from running, so refreshStatus showing a
    // value never writes it back to the processor.
    if (button.getToggleState() != on)
        button.setToggleState (on, juce::dontSendNotification);
}

void showComboId (juce::ComboBox& box, int id)
{
    // A refresh never changes the selection while its popup is open, so the list the user is
    // choosing from stays as it is. onChange does not run, so the value is not written back.
    if (! box.isPopupActive() && box.getSelectedId() != id)
        box.setSelectedId (id, juce::dontSendNotification);
}

void makeSlider (FineSlider& slider)
{
    // The value box right of the track is 64 × 20 and not read-only; the text it shows and how
    // typed text is parsed come from makeValueEditable or ThresholdText.
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, valueBoxWidth, valueBoxHeight);
}

/** A text box that reads a number from the start of what is typed. */
std::optional<double> leadingNumber (const juce::String& text)
{
    return numericPrefix (text);
}

/** Applies a slider's value when a drag of it ends and at every change made without one (keys,
    typed text), never mid-drag; held tells whether a drag is under way. eachChange, when set,
    runs at every change, also mid-drag. */
void applyOnRelease (juce::Slider& slider, bool& held, std::function<void()> apply, std::function<void()> eachChange = {})
{
    // held refers to a member flag (memoryHeld or bufferHeld) that refreshStatus also reads, so a
    // refresh leaves a slider alone while it is being dragged.
    slider.onDragStart = [&held]
    { held = true; };
    // apply is copied into each lambda, so the caller's function object need not outlive this
    // call.
    slider.onDragEnd = [&held, apply]
    {
        held = false;
        apply();
    };
    // Changes made by a drag arrive with held true, so only eachChange runs. Keys and typed text
    // arrive with held false and apply at once. The drag's final value is applied once, by
    // onDragEnd.
    slider.onValueChange = [&held, apply, eachChange]
    {
        if (eachChange)
            eachChange();
        if (! held)
            apply();
    };
}

/** The Settings tab's way down its rows: every step takes what it wants, or what is left of a
    fixed height budget. */
struct RowCursor
{
    // width is the content width, y is the top of the next row and budget is the height still left
    // to hand out.
    int width = 0;
    int y = firstRowTop;
    int budget = layoutBudget;

    int take (int wanted) noexcept
    {
        // Example: with budget 20 and wanted 28, it takes 20 and the budget drops to 0. Every
        // later take then returns 0, so the remaining rows collapse to zero height at the same y.
        // A negative wanted takes 0.
        const auto taken = juce::jlimit (0, budget, wanted);
        budget -= taken;
        y += taken;
        return taken;
    }

    void toggleRow (juce::Button& toggle)
    {
        // The text is measured at the width left after the switch. A row is at least rowHeight,
        // and grows when the text wraps onto more lines.
        const auto height = juce::jmax (rowHeight, textHeight (toggle.getButtonText(), rowFont(), width - toggleTextInset));
        const auto top = y;
        toggle.setBounds (0, top, width, take (height));
        take (rowGap);
    }

    void labelRow (juce::Label& label, juce::Component& control, int gap)
    {
        const auto border = label.getBorderSize();
        // The label is wrapped to its column less its own left and right border, the width it
        // actually gets to draw in.
        const auto wanted = juce::jmax (rowHeight, textHeight (label.getText(), label.getFont(), labelColumn - border.getLeftAndRight()));
        const auto labelWidth = juce::jmin (width, labelColumn);
        const auto top = y;
        const auto height = take (wanted);
        label.setBounds (0, top, labelWidth, height);
        // The control keeps rowHeight and is centred in a taller row: in a 44 px row its top is 8
        // px down.
        control.setBounds (labelWidth, top + (height - rowHeight) / 2, width - labelWidth, rowHeight);
        // Memory and buffer pass 0 so their status line sits right under the slider.
        take (gap);
    }

    juce::Rectangle<int> heading()
    {
        const auto top = y;
        // The returned rectangle is where paintSectionHeaders draws the heading text.
        const juce::Rectangle<int> area { 0, top, width, take (headingHeight) };
        take (headingGap);
        return area;
    }

    void statusLine (juce::Label& status)
    {
        const auto top = y;
        // The jmax keeps the width at zero rather than negative when the content is narrower than
        // the label column.
        status.setBounds (labelColumn, top, juce::jmax (width - labelColumn, 0), take (statusHeight));
        take (statusGap);
    }
};
} // namespace

//==============================================================================
SettingsPanel::SettingsPanel (KorvalAudioProcessor& processorToUse)
    : processor (processorToUse),
      projectsPage (processorToUse)
{
    // Each tab passes its position in this array to showTab, so the order must match the projects,
    // settings and connections index constants.
    const std::array<juce::TextButton*, 3> tabs { &projectsTab, &settingsTab, &connectionsTab };
    for (int i = 0; i < (int) tabs.size(); ++i)
    {
        auto& tab = *tabs[(std::size_t) i];
        // Sharing radio group 1 with clicking toggles state means pressing one tab releases the
        // others.
        tab.setRadioGroupId (1);
        tab.setClickingTogglesState (true);
        tab.onClick = [this, i]
        { showTab (i); };
        addAndMakeVisible (tab);
    }

    // The controls are built first and then added hidden; showTab makes only the chosen tab's
    // controls visible.
    buildSettingsRows();
    buildConnectionsRows();
    scroll.attach (*this);
    for (auto* component : settingsComponents())
        scroll.content.addChildComponent (component);
    for (auto* component : connectionsComponents())
        scroll.content.addChildComponent (component);

    // The headings are plain rectangles, not components, so the content component paints them
    // through this callback.
    scroll.content.paintCallback = [this] (juce::Graphics& g)
    { paintSectionHeaders (g); };
    // When the projects page's layout changes, resized runs again so the scroll height follows the
    // page's contentHeight.
    projectsPage.onLayoutChanged = [this]
    { resized(); };
    scroll.content.addChildComponent (projectsPage);

    // Setting the state without notification does not run onClick, so showTab is called directly.
    // refreshStatus then fills every value shown.
    projectsTab.setToggleState (true, juce::dontSendNotification);
    showTab (projectsTabIndex);
    refreshStatus();
}

SettingsPanel::~SettingsPanel()
{
    // The page's layout callback reaches back into this panel.
    projectsPage.onLayoutChanged = nullptr;
}

// The array's size must equal the number of entries. A new Settings row must be listed here to be
// added and shown, and placed in layoutContent.
std::array<juce::Component*, 24> SettingsPanel::settingsComponents()
{
    return { &linkToggle, &linkStatus, &startStopSyncToggle, &freeRunToggle, &bpmDeciderToggle, &startQuantizeLabel,
             &startQuantizeSelector, &thresholdLabel, &thresholdSlider, &crossfadeLabel, &crossfadeSlider, &stretchLabel,
             &stretchBox, &tapeSizeLabel, &tapeSizeSelector, &fileFormatLabel, &fileFormatBox, &diagnosticsToggle,
             &memoryLabel, &memorySlider, &memoryStatus, &bufferLabel, &bufferSlider, &bufferStatus };
}

void SettingsPanel::buildSettingsRows()
{
    auto& parameters = processor.getParameterState();
    // Builds each global parameter id from its short name for the attachments and the poll below.
    const auto globalId = [] (const char* name)
    { return KorvalParameters::globalParameterId (name); };

    // 1. Ableton Link, and how the session stands.
    linkAttachment = std::make_unique<PolledButtonAttachment> (parameters, globalId ("abletonLink"), linkToggle);
    // The peer count text goes on the right half of the Link row, beside the toggle.
    linkStatus.setJustificationType (juce::Justification::centredRight);
    linkStatus.setColour (juce::Label::textColourId, Palette::textMuted);

    // 2. Start/Stop Sync.
    startStopSyncToggle.setTooltip ("Start all with the host stopped starts it on Link's next bar (the host's Start/Stop Sync must be on too).");
    // Start/Stop Sync is not a host parameter: the click writes the transport flag directly, and
    // refreshStatus reads it back.
    startStopSyncToggle.onClick = [this]
    { processor.getTransport().linkStartStopSync = startStopSyncToggle.getToggleState(); };

    // 3. Free-run.
    freeRunAttachment = std::make_unique<PolledButtonAttachment> (parameters, globalId ("freeRunWhenStopped"), freeRunToggle);
    freeRunToggle.setTooltip ("Keep tapes rolling even when host transport is stopped");

    // 4. Start quantization, polled from its host parameter.
    startQuantizeLabel.setText ("Start quantization", juce::dontSendNotification);
    startQuantizeLabel.setTooltip ("Start puts the host's bar 1 on the press, snapped to this grid (off: exactly at the press)");
    startQuantizeSelector.setItems (KorvalParameters::startAllQuantizeChoices);
    auto* quantize = parameters.getParameter (globalId ("startAllQuantize"));
    // The poll hands over the plain parameter value; it is rounded to a choice index and the
    // selector is set only when that index differs.
    startQuantizePoll = std::make_unique<PolledParameter> (*quantize, [this] (float plain)
                                                           {
                                                               const auto index = juce::roundToInt (plain);
                                                               if (index != startQuantizeSelector.getSelected())
                                                                   startQuantizeSelector.setSelected (index); });
    // Seeds the poll with the parameter's current normalised value, then runs the callback once
    // with the plain value so the selector shows the stored choice from the start.
    startQuantizePoll->setLastNormalised (quantize->getValue());
    startQuantizePoll->notify (quantize->convertFrom0to1 (quantize->getValue()));
    // A pick from the selector is written back through the same poll object as the chosen index.
    startQuantizeSelector.onChange = [this] (int index)
    { startQuantizePoll->setValueAsCompleteGesture ((float) index); };

    // 5. Arm threshold.
    thresholdLabel.setText ("Arm threshold", juce::dontSendNotification);
    makeSlider (thresholdSlider);
    thresholdAttachment = std::make_unique<PolledSliderAttachment> (parameters, globalId ("loopThresholdDb"), thresholdSlider);
    ThresholdText::makeEditable (thresholdSlider);
    thresholdSlider.setTooltip ("Arm waits for the input to reach this level");

    // 6. Loop seam crossfade.
    crossfadeLabel.setText ("Loop seam crossfade", juce::dontSendNotification);
    makeSlider (crossfadeSlider);
    crossfadeAttachment = std::make_unique<PolledSliderAttachment> (parameters, globalId ("seamCrossfadeMs"), crossfadeSlider);
    // Shows whole milliseconds (12.6 gives "13 ms") and reads typed values through leadingNumber.
    ZarnLookAndFeel::makeValueEditable (
        crossfadeSlider, [] (double ms)
        { return juce::String (juce::roundToInt (ms)) + " ms"; },
        leadingNumber);
    crossfadeSlider.setTooltip ("How long a loop's end fades into what was played before its start, at most half the loop.");

    // 7. Stretch mode: the item id is the mode plus one.
    stretchLabel.setText ("Stretch mode", juce::dontSendNotification);
    // The list order is not the id order: "Time stretch" has id 3, so mode 2. refreshStatus and
    // pickStretchMode go by id, so the order of listing does not matter.
    stretchBox.addItem ("Time stretch", 3);
    stretchBox.addItem ("Time stretch (cached)", 1);
    stretchBox.addItem ("Varispeed", 2);
    stretchBox.setTooltip ("Re-stretch strategy");
    stretchBox.onChange = [this]
    { pickStretchMode(); };

    // 8. BPM decider.
    bpmDeciderToggle.setTooltip ("zarn will decide and set the tempo from the first take while tempo is unset or not synced to the host yet.");
    // The toggle's state is stored into the global control; refreshStatus reads it back.
    bpmDeciderToggle.onClick = [this]
    { processor.getGlobalControls().useBpmDecider.exchange (bpmDeciderToggle.getToggleState()); };

    // 9. Tape size: the window stores it and lays the tapes out again.
    tapeSizeLabel.setText ("Tape size", juce::dontSendNotification);
    tapeSizeLabel.setTooltip ("How small the tapes may get. Larger sizes scroll the grid when it doesn't fit.");
    // The panel stores nothing; the size goes to onTapeSizeChanged, and without a callback the
    // pick is ignored.
    tapeSizeSelector.onChange = [this] (int size)
    {
        if (onTapeSizeChanged)
            onTapeSizeChanged (size);
    };

    // 10. File format of written audio; the item id is the format plus one.
    fileFormatLabel.setText ("File format", juce::dontSendNotification);
    fileFormatBox.addItem ("16-bit (smallest)", 1);
    fileFormatBox.addItem ("24-bit", 2);
    fileFormatBox.addItem ("32-bit float (exact, largest)", 3);
    fileFormatBox.onChange = [this]
    {
        // Id 0 means nothing is selected and is ignored; id 1 stores format 0.
        if (const auto id = fileFormatBox.getSelectedId(); id >= 1)
            processor.getUserSettings().fileFormat.exchange (id - 1);
    };

    // 11. Memory: the history budget every instance in the process shares, in GB.
    memoryLabel.setText ("Memory", juce::dontSendNotification);
    makeSlider (memorySlider);
    // The physical memory in whole megabytes.
    const auto physicalMegabytes = (double) (zarn::platform::physicalMemoryBytes() >> 20);
    // Example: with 16 GiB of memory the top is 16385 / 1024 ≈ 16.001, so the 0.25 steps end at
    // 16.0. With less than 1 GB the top stays at 1.0.
    memorySlider.setRange (memoryStepGb, juce::jmax (1.0, (physicalMegabytes + 1.0) / megabytesPerGb), memoryStepGb);
    // The integer division drops any bytes below a whole megabyte before the value is converted to
    // GB.
    memorySlider.setValue ((double) (zarn::MemoryBudget::budgetBytes() / bytesPerMegabyte) / megabytesPerGb, juce::dontSendNotification);
    ZarnLookAndFeel::makeValueEditable (
        memorySlider, [] (double gb)
        { return juce::String (gb, 2) + " GB"; },
        leadingNumber);
    memorySlider.setTooltip ("What each tape heard (for making a loop longer later) may take, shared by every zarn in this DAW. Over it, "
                             "the history reaching furthest back goes first; the loops themselves are never touched.");
    // The worker trims history as soon as it is over the budget, so a value passed over
    // mid-drag must not become the budget: only a released drag, a key or typed text does.
    applyOnRelease (memorySlider, memoryHeld, [this]
                    { applyMemoryBudget(); });

    // 12. Recording buffer, in seconds; applied likewise.
    bufferLabel.setText ("Recording buffer", juce::dontSendNotification);
    makeSlider (bufferSlider);
    bufferSlider.setRange ((double) TapeEngine::shortestRecordingBufferSeconds, (double) TapeEngine::longestRecordingBufferSeconds,
                           bufferStepSeconds);
    // The value comes from shownBufferSeconds, so a change still waiting to take effect shows from
    // the start.
    bufferSlider.setValue ((double) shownBufferSeconds(), juce::dontSendNotification);
    ZarnLookAndFeel::makeValueEditable (
        bufferSlider, [] (double seconds)
        { return juce::String (juce::roundToInt (seconds)) + " s"; },
        leadingNumber);
    bufferSlider.setTooltip (bufferTooltip);
    // Unlike memory, the buffer slider also updates its status on every change, so the MB estimate
    // follows the thumb during a drag.
    applyOnRelease (
        bufferSlider, bufferHeld, [this]
        { applyBufferLength(); },
        [this]
        { showBufferStatus(); });

    // 13. Diagnostics: switching off empties the trace.
    diagnosticsToggle.setTooltip ("A log of what zarn does (no audio), kept on this computer for bug reports: About > Save diagnostic report");
    // The trace is enabled or disabled to match the toggle; refreshStatus reads the trace's state
    // back into the toggle.
    diagnosticsToggle.onClick = [this]
    { zarn::DiagnosticTrace::instance().setEnabled (diagnosticsToggle.getToggleState()); };

    // Marks each control with the MIDI action found for its global id, so MIDI mapping can target
    // it.
    const auto markGlobal = [] (juce::Component& control, std::string_view id)
    { markMidiTarget (control, zarn::findMidiAction (id), -1); };
    markGlobal (linkToggle, "global.Ableton_Link");
    markGlobal (freeRunToggle, "global.Free_Run_When_Stopped");
    markGlobal (startQuantizeSelector, "global.Start_All_Quantize");
    markGlobal (thresholdSlider, "global.Loop_Threshold");
    markGlobal (crossfadeSlider, "global.Seam_Crossfade");

    // Both status lines are muted 12.5 pt text, smaller than the row labels they sit under.
    for (auto* status : { &memoryStatus, &bufferStatus })
    {
        status->setJustificationType (juce::Justification::centredLeft);
        status->setFont (juce::FontOptions().withPointHeight (statusPoints).withStyle ("Regular"));
        status->setColour (juce::Label::textColourId, Palette::textMuted);
    }
    // "Tape size" keeps the look's own label font.
    for (auto* label : { &startQuantizeLabel, &thresholdLabel, &crossfadeLabel, &stretchLabel, &fileFormatLabel, &memoryLabel, &bufferLabel })
    {
        // A horizontal scale of 1 keeps the label text from being squeezed to fit.
        label->setFont (rowFont());
        label->setMinimumHorizontalScale (1.0f);
    }
}

//==============================================================================
std::array<juce::Component*, 14> SettingsPanel::connectionsComponents()
{
    // Like settingsComponents, this is the list showTab and the constructor go through; the size
    // must match the count.
    return { &oscToggle, &oscStatus, &networkToggle, &addressLabel, &addressValue, &devicesLabel, &devicesValue,
             &forgetButton, &portLabel, &portEditor, &versionLabel, &versionSelector, &referenceHelp, &openReferenceButton };
}

void SettingsPanel::buildConnectionsRows()
{
    oscToggle.setTooltip ("Enable/Disable TCP OSC server");
    // Each OSC control changes one field through changeOscConfig, which applies the whole
    // configuration.
    oscToggle.onClick = [this]
    { changeOscConfig ([this] (OscConfig& config)
                       { config.enabled = oscToggle.getToggleState(); }); };

    oscStatus.setJustificationType (juce::Justification::centredRight);
    oscStatus.setColour (juce::Label::textColourId, Palette::textMuted);

    networkToggle.setTooltip ("Off: only programs on this computer can connect (127.0.0.1). On: devices on the network can too (a "
                              "tablet), each asked for once before it can drive the tapes");
    networkToggle.onClick = [this]
    { changeOscConfig ([this] (OscConfig& config)
                       { config.allowNetwork = networkToggle.getToggleState(); }); };

    addressLabel.setText ("Address", juce::dontSendNotification);
    // The listed addresses are set in a monospaced font.
    addressValue.setFont (juce::FontOptions ("<Monospaced>", "Regular", 13.0f));
    addressValue.setTooltip ("What a client connects to");

    devicesLabel.setText ("Devices", juce::dontSendNotification);
    devicesValue.setColour (juce::Label::textColourId, Palette::textMuted);
    forgetButton.setTooltip ("Stop allowing a device; it's asked again when it connects");
    forgetButton.onClick = [this]
    { showForgetMenu(); };

    portLabel.setText ("Port", juce::dontSendNotification);
    portEditor.setColour (juce::TextEditor::textColourId, Palette::ink);
    portEditor.setJustification (juce::Justification::centredLeft);
    // At most five digits, so the largest number that can be typed is 99999.
    portEditor.setInputRestrictions (5, "0123456789");
    portEditor.setTooltip ("The TCP port clients connect to (1024-65535)");
    // Return commits and then drops focus, which commits again on focus loss. The second commit
    // finds the port already in force and only rewrites the text.
    portEditor.onReturnKey = [this]
    {
        commitOscPort();
        portEditor.giveAwayKeyboardFocus();
    };
    portEditor.onFocusLost = [this]
    { commitOscPort(); };

    versionLabel.setText ("Version", juce::dontSendNotification);
    versionLabel.setTooltip ("How OSC packets are framed on TCP. Default and recommended: 1.1");
    versionSelector.onChange = [this] (int segment)
    {
        // Segments in the order shown: SLIP, the length prefix, detected from each client.
        constexpr std::array<OscFraming, 3> framings { OscFraming::slip, OscFraming::lengthPrefix, OscFraming::detect };
        // Segments outside the three framings are ignored, so the configuration is left unchanged.
        if (segment < 0 || segment >= (int) framings.size())
            return;
        const auto framing = framings[(std::size_t) segment];
        changeOscConfig ([framing] (OscConfig& config)
                         { config.framing = framing; });
    };

    referenceHelp.setText ("Explore every zarn supported OSC message, arguments, aliases and feedback in the reference list.",
                           juce::dontSendNotification);
    referenceHelp.setJustificationType (juce::Justification::topLeft);
    referenceHelp.setColour (juce::Label::textColourId, Palette::textMuted);

    openReferenceButton.setTooltip ("Listings of every OSC address, message builder, aliases, feedback settings");
    openReferenceButton.onClick = [this]
    {
        if (onOpenOscReference)
            onOpenOscReference();
    };

    // Forget and the reference button are drawn in the look's secondary button style.
    for (auto* button : { &forgetButton, &openReferenceButton })
        button->getProperties().set (StyleProperty::buttonStyle(), (int) ButtonStyle::secondary);
    for (auto* label : { &addressLabel, &devicesLabel, &portLabel, &versionLabel })
    {
        label->setFont (rowFont());
        label->setMinimumHorizontalScale (1.0f);
    }
}

// A read-modify-apply: the server's configuration is copied, one field is changed, and the whole
// configuration goes back to the server.
void SettingsPanel::changeOscConfig (const std::function<void (OscConfig&)>& change)
{
    auto& server = processor.getOscServer();
    OscConfig config (server.getConfig());
    change (config);
    server.applyConfig (config);
}

void SettingsPanel::commitOscPort()
{
    auto& server = processor.getOscServer();
    const auto text = portEditor.getText();
    // Only the leading digits count; the filter allows five, so the number cannot overflow.
    const auto port = text.initialSectionContainingOnly ("0123456789").getIntValue();
    // Example: "800" fails the 1024 floor, "70000" exceeds 65535, and the port already in use is
    // not applied again. Only "8000", when it differs from the current port, changes the
    // configuration.
    if (port >= 1024 && port <= 65535 && port != server.getConfig().port)
        changeOscConfig ([port] (OscConfig& config)
                         { config.port = port; });
    // The editor is rewritten with the port in force after every commit, so rejected input reverts
    // at once.
    portEditor.setText (juce::String (server.getConfig().port), juce::dontSendNotification);
}

void SettingsPanel::showForgetMenu()
{
    // A snapshot of the approved devices; the menu ids and the later revocation both index this
    // list.
    const auto listed = processor.getOscServer().approvedDevices();
    juce::PopupMenu menu;
    // Ids start at 1 because a dismissed menu reports 0.
    for (int i = 0; i < listed.size(); ++i)
        menu.addItem (i + 1, listed[i]);
    if (! listed.isEmpty())
        menu.addSeparator();
    menu.addItem (allDevicesItem, "All devices");

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&forgetButton),
                        [safeThis = juce::Component::SafePointer<SettingsPanel> (this), listed] (int chosen)
                        {
                            if (safeThis != nullptr)
                                safeThis->forgetChosenDevices (listed, chosen);
                        });
}

void SettingsPanel::forgetChosenDevices (const juce::StringArray& listed, int chosen)
{
    auto& server = processor.getOscServer();
    if (! listed.isEmpty())
    {
        // "All devices" revokes every listed device. Other ids in 1 to n revoke one device; any
        // other id changes nothing.
        if (chosen == allDevicesItem)
            for (const auto& device : listed)
                server.revokeDevice (device);
        else if (chosen >= 1 && chosen <= listed.size())
            server.revokeDevice (listed[chosen - 1]);
    }
    // Runs after a dismissal too, so the Devices row and the Forget button match the server at
    // once.
    refreshStatus();
}

juce::String SettingsPanel::oscStatusText() const
{
    auto& server = processor.getOscServer();
    // Gives, for example, "off", "listening", "1 client", "3 clients (2 waiting)" or "port 9000 in
    // use".
    switch (server.status())
    {
        case OscServerStatus::off:
            return "off";
        case OscServerStatus::listening:
        {
            const auto clients = server.liveClientCount();
            juce::String text = clients == 0 ? juce::String ("listening") : clients == 1 ? juce::String ("1 client")
                                                                                         : juce::String (clients) + " clients";
            if (const auto waiting = server.pendingDevices().size(); waiting >= 1)
                text << " (" << waiting << " waiting)";
            return text;
        }
        case OscServerStatus::portUnavailable:
            return "port " + juce::String (server.getConfig().port) + " in use";
    }
    // Reached only by a status value outside the three cases, which gives empty text.
    return {};
}

void SettingsPanel::refreshConnections()
{
    auto& server = processor.getOscServer();
    const auto& config = server.getConfig();
    showToggle (oscToggle, config.enabled);
    showToggle (networkToggle, config.allowNetwork);
    // The address list depends on whether network access is allowed.
    showText (addressValue, listLocalIpv4Addresses (config.allowNetwork).joinIntoString (", "));
    showText (oscStatus, oscStatusText());

    const auto approved = server.approvedDevices();
    const auto approvedText = approved.joinIntoString (", ");
    // Shows "network off" when network access is off, "none allowed yet" when no device is
    // approved, or else the approved names. The tooltip always holds the full list.
    showText (devicesValue, ! config.allowNetwork ? juce::String ("network off") : approved.isEmpty() ? juce::String ("none allowed yet")
                                                                                                      : approvedText);
    if (devicesValue.getTooltip() != approvedText)
        devicesValue.setTooltip (approvedText);
    // The enabled state is changed only when it is out of step: Forget is enabled exactly when
    // some device is approved.
    if (forgetButton.isEnabled() == approved.isEmpty())
        forgetButton.setEnabled (! approved.isEmpty());

    // What the user is typing stays until Return or leaving the editor commits it.
    shownPort.show (portEditor, juce::String (config.port));

    // Maps the framing back to the segment order used in versionSelector's onChange.
    const auto segment = config.framing == OscFraming::slip ? 0 : config.framing == OscFraming::lengthPrefix ? 1
                                                                                                             : 2;
    versionSelector.setSelected (segment);
}

int SettingsPanel::layoutConnections (int width)
{
    // In a column narrower than labelColumn the label takes it all and the fields get zero width.
    const auto left = juce::jmin (width, labelColumn);
    const auto right = width - left;
    const auto field = juce::jmin (right, connectionsFieldWidth);
    const auto half = width / 2;

    // Rows are 36 px apart, rowHeight plus 8, at fixed offsets from the top.
    oscToggle.setBounds (0, 0, half, rowHeight);
    oscStatus.setBounds (half, 0, width - half, rowHeight);
    networkToggle.setBounds (0, 36, width, rowHeight);
    addressLabel.setBounds (0, 72, left, rowHeight);
    addressValue.setBounds (left, 72, right, rowHeight);
    devicesLabel.setBounds (0, 108, left, rowHeight);
    devicesValue.setBounds (left, 108, right - field, rowHeight);
    forgetButton.setBounds (width - field, 108, field, rowHeight);
    portLabel.setBounds (0, 144, left, rowHeight);
    portEditor.setBounds (left, 144, field, rowHeight);
    versionLabel.setBounds (0, 180, left, rowHeight);
    versionSelector.setBounds (left, 180, right, rowHeight);
    referenceHelp.setBounds (0, 220, width, referenceHelpHeight);
    openReferenceButton.setBounds (0, 260, juce::jmin (width, referenceButtonWidth), rowHeight);
    // With the button at 260 and 28 px tall, this returns 288.
    return openReferenceButton.getBottom();
}

//==============================================================================
void SettingsPanel::showTab (int tab)
{
    // Every tab's components stay children of the content; switching only changes which are
    // visible.
    for (auto* component : settingsComponents())
        component->setVisible (tab == settingsTabIndex);
    for (auto* component : connectionsComponents())
        component->setVisible (tab == connectionsTabIndex);
    projectsPage.setVisible (tab == projectsTabIndex);

    currentTab = tab;
    resized();
    // Each switch starts the new tab scrolled to the top.
    scroll.viewport.setViewPosition (0, 0);

    if (onTabChanged)
        onTabChanged();
}

void SettingsPanel::resized()
{
    GlassPanel::resized();

    // Laying out measures the rows' texts, which fixes each label's typeface for good: before
    // the panel has a size it may not have the window's look yet.
    if (getWidth() <= 0 || getHeight() <= 0)
        return;

    // Example: an inner width of 400 splits into tabs of 133, 133 and 134, each 4 px narrower
    // after tabInset.
    const auto innerWidth = juce::jmax (getWidth() - 2 * glassMargin, smallestInner) - smallestInner;
    const auto innerHeight = juce::jmax (getHeight() - 2 * glassMargin, smallestInner) - smallestInner;

    const auto tabRow = juce::jmin (tabHeight, innerHeight);
    const auto first = innerWidth / 3;
    const auto second = juce::jmin (innerWidth - first, first);
    const auto third = innerWidth - first - second;
    projectsTab.setBounds (innerOrigin + tabInset, innerOrigin, juce::jmax (first - 2 * tabInset, 0), tabRow);
    settingsTab.setBounds (innerOrigin + first + tabInset, innerOrigin, juce::jmax (second - 2 * tabInset, 0), tabRow);
    connectionsTab.setBounds (innerOrigin + first + second + tabInset, innerOrigin, juce::jmax (third - 2 * tabInset, 0), tabRow);

    const auto gap = juce::jmin (tabGap, innerHeight - tabRow);
    // Stored for layoutContent, which gives the projects page at least this height.
    visibleHeight = innerHeight - tabRow - gap;
    layoutScrollingContent (scroll, { innerOrigin, innerOrigin + tabRow + gap, innerWidth, visibleHeight }, [this] (int width)
                            { return layoutContent (width); });
}

int SettingsPanel::layoutContent (int width)
{
    // The page fills at least the visible area, even when its rows are fewer.
    const auto pageHeight = juce::jmax (visibleHeight, projectsPage.contentHeight());
    projectsPage.setBounds (0, 0, width, pageHeight);

    synchronizationHeading = { 0, 0, width, headingHeight };
    const auto half = width / 2;
    linkToggle.setBounds (0, linkRowTop, half, rowHeight);
    linkStatus.setBounds (half, linkRowTop, width - half, rowHeight);

    // Later rows start below earlier ones, so a tall wrapped row pushes everything under it down;
    // rows are placed in the order shown.
    RowCursor rows;
    rows.width = width;
    rows.toggleRow (startStopSyncToggle);
    rows.toggleRow (freeRunToggle);
    rows.labelRow (startQuantizeLabel, startQuantizeSelector, rowGap);
    recordingHeading = rows.heading();
    rows.labelRow (thresholdLabel, thresholdSlider, rowGap);
    rows.labelRow (crossfadeLabel, crossfadeSlider, rowGap);
    rows.labelRow (stretchLabel, stretchBox, rowGap);
    rows.toggleRow (bpmDeciderToggle);
    systemHeading = rows.heading();
    rows.labelRow (tapeSizeLabel, tapeSizeSelector, rowGap);
    rows.labelRow (fileFormatLabel, fileFormatBox, rowGap);
    rows.labelRow (memoryLabel, memorySlider, 0);
    rows.statusLine (memoryStatus);
    rows.labelRow (bufferLabel, bufferSlider, 0);
    rows.statusLine (bufferStatus);
    rows.toggleRow (diagnosticsToggle);

    // All three tabs are laid out on each call, so a tab switch needs only resized; the return
    // value is the current tab's height alone.
    const auto connectionsHeight = layoutConnections (width);

    if (currentTab == projectsTabIndex)
        return pageHeight;
    if (currentTab == settingsTabIndex)
        return diagnosticsToggle.getBottom();
    return connectionsHeight;
}

void SettingsPanel::paintSectionHeaders (juce::Graphics& g)
{
    // The headings belong to the Settings tab only, and their rectangles are those last set by
    // layoutContent.
    if (currentTab != settingsTabIndex)
        return;
    drawSectionHeading (g, "SYNCHRONIZATION", synchronizationHeading);
    drawSectionHeading (g, "RECORDING AND PLAYBACK", recordingHeading);
    drawSectionHeading (g, "SYSTEM", systemHeading);
}

//==============================================================================
void SettingsPanel::refreshStatus()
{
    // The projects page rebuilds its rows first, then every other tab's values are refreshed.
    projectsPage.rebuildRows();

    // While the buffer slider is being dragged it keeps its value and enabled state; the status
    // line below is still refreshed.
    if (! bufferHeld)
    {
        bufferSlider.setValue ((double) shownBufferSeconds(), juce::dontSendNotification);
        const auto busy = ! processor.getTapeEngine().canReplaceRecordingBuffer();
        // The slider is disabled while the engine cannot replace the recording buffer, and its
        // tooltip says why. Both change only on a change of state.
        if (busy && bufferSlider.isEnabled())
        {
            bufferSlider.setEnabled (false);
            bufferSlider.setTooltip (bufferBusyTooltip);
        }
        else if (! busy && ! bufferSlider.isEnabled())
        {
            bufferSlider.setEnabled (true);
            bufferSlider.setTooltip (bufferTooltip);
        }
    }
    showBufferStatus();

    // Bytes in use over 2^30, with two decimals.
    showText (memoryStatus, "In use: " + juce::String ((double) zarn::MemoryBudget::bytesInUse() / bytesPerGb, 2) + " GB");
    // Skipped mid-drag for the same reason as the buffer slider.
    if (! memoryHeld)
        memorySlider.setValue ((double) (zarn::MemoryBudget::budgetBytes() / bytesPerMegabyte) / megabytesPerGb, juce::dontSendNotification);

    const auto& transport = processor.getTransport();
    if (transport.link.isEnabled())
    {
        const auto peers = transport.state.linkPeers.load();
        // Uses "peer" for exactly one peer and "peers" otherwise.
        showText (linkStatus, juce::String (juce::CharPointer_UTF8 ("Enabled \xc2\xb7 ")) + juce::String (peers) + (peers == 1 ? " peer" : " peers"));
    }
    else
    {
        showText (linkStatus, "Disabled");
    }

    showToggle (startStopSyncToggle, transport.linkStartStopSync);
    // Combo ids are the stored value plus one, matching the items added in buildSettingsRows.
    showComboId (stretchBox, processor.getWorker().stretchMode.load() + 1);
    showComboId (fileFormatBox, processor.getUserSettings().fileFormat.load() + 1);
    showToggle (diagnosticsToggle, zarn::DiagnosticTrace::instance().isEnabled());
    showToggle (bpmDeciderToggle, processor.getGlobalControls().useBpmDecider.load());

    refreshConnections();
}

//==============================================================================
void SettingsPanel::pickStretchMode()
{
    const auto id = stretchBox.getSelectedId();
    // An id below 1 means nothing is selected, so no mode is written.
    if (id < 1)
        return;
    auto& mode = processor.getWorker().stretchMode;
    auto& trace = zarn::DiagnosticTrace::instance();
    // The trace is written before the exchange, so it records both the new mode and the mode still
    // in force.
    if (trace.isEnabled())
        trace.write (zarn::TraceEvent::reStretchStrategySet, -1, processor.getBlockClock().samplePositionCopy.load(), id - 1, mode.load());
    mode.exchange (id - 1);
}

void SettingsPanel::applyMemoryBudget()
{
    // Example: 1.75 GB gives llround (1792.0) = 1792 MB. A budget never goes below 1 MB.
    const auto megabytes = juce::jmax ((std::int64_t) 1, (std::int64_t) std::llround (memorySlider.getValue() * megabytesPerGb));
    zarn::MemoryBudget::setBudgetMegabytes (megabytes);
}

int SettingsPanel::shownBufferSeconds() const
{
    // A change that waits for the output's fade shows as made; should the wait end in a
    // refusal, the next refresh shows the length in force again.
    const auto pending = processor.pendingRecordingBufferSeconds();
    return pending > 0 ? pending : processor.getTapeEngine().getRecordingBufferSeconds();
}

void SettingsPanel::applyBufferLength()
{
    // The result is discarded; the slider is then reset to what the processor shows as in force or
    // pending, so a refused length snaps back.
    static_cast<void> (processor.setRecordingBufferSeconds (juce::roundToInt (bufferSlider.getValue()), false));
    bufferSlider.setValue ((double) shownBufferSeconds(), juce::dontSendNotification);
    showBufferStatus();
}

void SettingsPanel::showBufferStatus()
{
    const auto rate = processor.getTapeEngine().getSampleRate();
    // Example: 64 s at 48000 Hz × 8 bytes = 24576000 bytes, which is 23.4375 MB, shown as "Uses 23
    // MB". The estimate uses the slider's value, so during a drag it shows a length not yet
    // applied.
    const auto bytes = bufferSlider.getValue() * (rate > 0.0 ? rate : fallbackSampleRate) * bytesPerSecondPerHz;
    // Rounded half to even.
    const auto megabytes = (long long) std::nearbyint (bytes / (double) bytesPerMegabyte);
    showText (bufferStatus, "Uses " + juce::String (megabytes) + " MB");
}
