#include "ui/shell/KorvalAudioProcessorEditor.h"

#include "platform/Platform.h"
#include "plugin/KorvalAudioProcessor.h"
#include "remote/MidiActions.h"
#include "state/GlobalSettings.h"
#include "ui/look/GlassImages.h"
#include "ui/look/PanelDrawing.h"
#include "ui/shell/EditorBackground.h"
#include "ui/shell/EditorLayout.h"
#include "ui/widgets/MidiTargetMarks.h"

namespace
{
constexpr int tooltipDelayMs = 700;
constexpr float phaseLabelHeight = 10.5f;
constexpr int maximumTapeSize = 2;
constexpr int ruleAlpha = 0x99;
constexpr int ruleMinimumWidth = 25; // narrower windows have no room for the rule
constexpr float signatureHeight = 17.0f;
constexpr int signatureShadowAlpha = 0xcc;
constexpr float signatureGradientHeight = 20.0f;
constexpr const char* signatureText = "by zarn";

/** Where the signature can land in its area: the bottom-right corner, as tall as a line (and
    its shadow a pixel lower) and as wide as its characters could be, none wider than the
    font's height. */
juce::Rectangle<int> signatureCorner (juce::Rectangle<int> area, const juce::Font& font)
{
    const auto line = (int) std::ceil (font.getHeight()) + 2;
    const auto widest = juce::String (signatureText).length() * line;
    return { area.getRight() - widest, area.getBottom() - line, widest, line + 2 };
}

// One look and feel serves every window of the process while any is open; a window opened
// after the last one closed builds a fresh one.
juce::SpinLock sharedLookAndFeelLock;
std::weak_ptr<ZarnLookAndFeel> sharedLookAndFeel;
int openEditorCount = 0; // message thread only

std::shared_ptr<ZarnLookAndFeel> obtainSharedLookAndFeel()
{
    const juce::SpinLock::ScopedLockType lock (sharedLookAndFeelLock);
    if (auto existing = sharedLookAndFeel.lock())
        return existing;
    auto fresh = std::make_shared<ZarnLookAndFeel>();
    sharedLookAndFeel = fresh;
    return fresh;
}

/** The shared look, made the framework's default before the window builds a single view. A font
    finds its typeface through the default look once, when first measured, and keeps it: a view
    built before would draw in the system's face. Two fonts asking for the same family, style and
    size are one font to the renderer's glyph cache, whatever faces they found, so text in one
    face would then show glyphs of the other (a title's "G" drawn as the "T" of a name typed
    earlier). */
std::shared_ptr<ZarnLookAndFeel> installSharedLookAndFeel()
{
    auto look = obtainSharedLookAndFeel();
    if (&juce::LookAndFeel::getDefaultLookAndFeel() != look.get())
    {
        juce::LookAndFeel::setDefaultLookAndFeel (look.get());
        juce::Typeface::clearTypefaceCache(); // faces found before now are looked up again
    }
    return look;
}

void markGlobal (juce::Component& control, std::string_view actionId)
{
    markMidiTarget (control, zarn::findMidiAction (actionId), -1);
}

/** The glass panel sizes of every overlay the window may open, in the order they are made
    ready: settings, tape settings, settings (taller tabs), MIDI learn full and minimised,
    dialog, About, the tour's card, tape picker, OSC reference. */
std::vector<juce::Point<int>> overlayPanelSizes()
{
    return { { 480, 660 }, { 560, 860 }, { 480, 760 }, { 380, 454 }, { 380, 124 }, { 440, 236 }, { 400, 508 }, { 440, 276 }, { 800, 520 }, { 860, 780 } };
}
} // namespace

//==============================================================================
KorvalAudioProcessorEditor::KorvalAudioProcessorEditor (KorvalAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      audioProcessor (p),
      lookAndFeel (installSharedLookAndFeel()),
      tooltipWindow (this, tooltipDelayMs),
      tempoDisplay (p),
      phaseControl (globalPhaseHooks (p), "Global phase offset"),
      loopStrip (p)
{
    setLookAndFeel (lookAndFeel.get());
    ++openEditorCount;
    setOpaque (true);
    // The window itself takes the keyboard from a click that lands on no text field, and answers
    // no key, so what the musician types goes on to the host (MouseOnly.h).
    setWantsKeyboardFocus (true);
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);

    settingsButton.icon = (int) Icon::settings;
    settingsButton.setTooltip ("Settings");
    settingsButton.onClick = [this]
    { settingsClicked(); };
    addAndMakeVisible (settingsButton);
    addAndMakeVisible (statusBar);

    startAllButton.icon = (int) Icon::startAll;
    startAllButton.onClick = [this]
    { startAllClicked(); };
    startAllButton.addMouseListener (&startAllHover, false);
    startAllHover.onEnter = [this]
    { startAllHovered(); };
    playStopButton.icon = (int) Icon::play;
    playStopButton.onClick = [this]
    { playStopClicked(); };
    resetButton.icon = (int) Icon::reset;
    resetButton.setTooltip ("Reset: clear every loop and unset the tempo");
    resetButton.onClick = [this]
    { resetClicked(); };
    addLoopButton.icon = (int) Icon::add;
    addLoopButton.setTooltip ("Add a tape");
    addLoopButton.onClick = [this]
    { addLoopClicked(); };
    midiButton.icon = (int) Icon::midi;
    midiButton.setTooltip ("MIDI learn");
    midiButton.onClick = [this]
    { midiClicked(); };

    markGlobal (startAllButton, "global.StartAll");
    markGlobal (playStopButton, "global.PlayStop");
    markGlobal (resetButton, "global.Init");
    markGlobal (phaseControl.getSlider(), "global.Phase_Offset");
    markGlobal (phaseControl.getResetButton(), "global.ResetPhase");

    phaseLabel.setText ("PHASE", juce::dontSendNotification);
    phaseLabel.setFont (juce::FontOptions (phaseLabelHeight).withStyle ("Bold"));
    phaseLabel.setColour (juce::Label::textColourId, Palette::textMuted);
    phaseLabel.setJustificationType (juce::Justification::centredRight);

    for (auto* child : std::initializer_list<juce::Component*> { &startAllButton, &playStopButton, &tempoDisplay, &phaseLabel,
                                                                 &phaseControl, &resetButton, &addLoopButton, &midiButton })
        addAndMakeVisible (child);
    phaseControl.sendLookAndFeelChange();
    loopStrip.onOpenTapeSettings = [this] (int tape)
    { loopSettingsClicked (tape); };
    addAndMakeVisible (loopStrip);

    applyTapeSize (tapeSizeFromSetting (zarn::GlobalSettings::get ("tapeSize")));

    panelScrim.onClick = [this]
    { closePanels(); };
    addChildComponent (panelScrim);
    addChildComponent (settingsPanel);
    settingsPanel.sendLookAndFeelChange();
    wireSettingsPanel();

    setResizable (true, true);
    setResizeLimits (EditorLayout::minimumWidth, EditorLayout::minimumHeight, EditorLayout::maximumWidth, EditorLayout::maximumHeight);
    setSize (EditorLayout::defaultWidth, EditorLayout::defaultHeight);
    actOnMouseOnlyWithin (*this);

    tick (zarn::platform::nowMs());
    startTimer (timerPeriodMs);

    prepareGlass (overlayPanelSizes());
}

KorvalAudioProcessorEditor::~KorvalAudioProcessorEditor()
{
    stopTimer();
    for (auto* animation : { &settingsAnimation, &loopPanelAnimation, &oscDirectoryAnimation, &midiPanelAnimation,
                             &tapePickerAnimation, &dialogAnimation, &aboutAnimation })
        animation->stop();

    // A learn that waits for a message would otherwise bind whatever the musician plays next.
    audioProcessor.getMidiMap().setLearnTarget (-1, -1);

    setLookAndFeel (nullptr);
    if (--openEditorCount == 0)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

std::unique_ptr<juce::ComponentTraverser> KorvalAudioProcessorEditor::createKeyboardFocusTraverser()
{
    return std::make_unique<WindowFocusTraverser> (*this);
}

int KorvalAudioProcessorEditor::tapeSizeFromSetting (const juce::String& text)
{
    return juce::jlimit (0, maximumTapeSize, text.getIntValue());
}

void KorvalAudioProcessorEditor::timerCallback()
{
    tick (zarn::platform::nowMs());
}

void KorvalAudioProcessorEditor::prepareGlass (std::vector<juce::Point<int>> sizes)
{
    if (sizes.empty() || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;

    juce::MessageManager::callAsync ([safeEditor = juce::Component::SafePointer<KorvalAudioProcessorEditor> (this), sizes]() mutable
                                     {
                                         auto* editor = safeEditor.getComponent();
                                         if (editor == nullptr)
                                             return;

                                         const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
                                         const auto scale = display != nullptr ? (float) display->scale : 1.0f;
                                         const auto inner = juce::Point<int> (juce::jmax (0, sizes.front().x - 2 * GlassPanel::margin),
                                                                              juce::jmax (0, sizes.front().y - 2 * GlassPanel::margin));
                                         static_cast<void> (glassImageFor (inner, scale));
                                         static_cast<void> (shadowImageFor (inner, glassCorner, scale, GlassPanel::shadowBlurRadius,
                                                                            { 0, GlassPanel::shadowOffsetY }, GlassPanel::shadowOpacity));
                                         sizes.erase (sizes.begin());
                                         editor->prepareGlass (std::move (sizes)); });
}

//==============================================================================
void KorvalAudioProcessorEditor::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    const auto header = EditorLayout::header (w, h);
    settingsButton.setBounds (header.settings);
    midiButton.setBounds (header.midi);
    addLoopButton.setBounds (header.addLoop);
    resetButton.setBounds (header.reset);
    startAllButton.setBounds (header.startAll);
    playStopButton.setBounds (header.playStop);
    tempoDisplay.setBounds (header.tempo);
    phaseLabel.setBounds (header.phaseLabel);
    phaseControl.setBounds (header.phase);
    statusBar.setBounds (header.status);
    loopStrip.setBounds (EditorLayout::tapeGrid (w, h));

    for (auto* scrim : { &panelScrim, &dialogScrim, &aboutScrim })
        scrim->setBounds (getLocalBounds());

    // A panel still opening jumps to where it ends, at its new place.
    if (aboutPanel != nullptr)
    {
        aboutAnimation.stop();
        aboutPanel->setBounds (EditorLayout::about (w, h));
    }
    if (dialog != nullptr)
    {
        dialogAnimation.stop();
        dialog->setBounds (EditorLayout::dialog (w, h));
    }
    placeMidiLearn();
    placeSettingsPanel();
    if (oscDirectory != nullptr)
    {
        oscDirectoryAnimation.stop();
        oscDirectory->setBounds (EditorLayout::oscReference (w, h));
    }
    if (tapePicker != nullptr)
    {
        tapePickerAnimation.stop();
        tapePicker->setBounds (EditorLayout::tapePicker (w, h));
    }
    if (loopPanel != nullptr)
    {
        loopPanelAnimation.stop();
        loopPanel->setBounds (loopPanelBounds());
    }

    // The shade covers the new size at once, so no click reaches the window past its old edge.
    if (tour != nullptr)
        tour->layout();
}

void KorvalAudioProcessorEditor::placeMidiLearn()
{
    if (midiOverlay == nullptr)
        return;
    midiOverlay->setBounds (getLocalBounds());
    midiPanelAnimation.stop();
    if (midiPanel != nullptr)
        midiPanel->setBounds (EditorLayout::midiPanel (getWidth(), getHeight(), midiPanelMinimised()));
}

void KorvalAudioProcessorEditor::placeSettingsPanel()
{
    settingsAnimation.stop();
    settingsPanel.setBounds (EditorLayout::settingsPanel (getWidth(), getHeight(), settingsShowsProjectsTab()));
}

juce::Rectangle<int> KorvalAudioProcessorEditor::loopPanelBounds() const
{
    return EditorLayout::tapePanel (getWidth(), getHeight(), tapeFaceBounds (loopPanelTape));
}

void KorvalAudioProcessorEditor::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();

    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto background = BackgroundCache::shared().imageFor (w, h, scale);
    const auto toWindow = juce::AffineTransform::scale ((float) w / (float) background.getWidth(), (float) h / (float) background.getHeight());
    // Only the part being drawn: a face turning on the grid repaints a small area many times a
    // second, and the renderer lays out the whole of an image's area before it clips.
    const auto visible = g.getClipBounds().toFloat().transformedBy (toWindow.inverted()).getSmallestIntegerContainer().getIntersection (background.getBounds());
    if (! visible.isEmpty())
        g.drawImageTransformed (background.getClippedImage (visible), juce::AffineTransform::translation (visible.getPosition().toFloat()).followedBy (toWindow));

    // What lies elsewhere is not drawn at all.
    const auto logo = EditorLayout::logo (settingsButton.getBounds());
    if (g.clipRegionIntersects (logo))
        drawLogoTile (g, logo, {});

    if (w >= ruleMinimumWidth)
    {
        g.setColour (ColourMaths::withAlphaByte (Palette::greyFaint, ruleAlpha));
        g.fillRect (12, 67, w - 24, 1);
    }

    const juce::Rectangle<int> signature { 12, 8, juce::jmax (w - 24, 16) - 16, juce::jmax (h - 16, 0) };
    g.setFont (juce::FontOptions (signatureHeight));
    if (! g.clipRegionIntersects (signatureCorner (signature, g.getCurrentFont())))
        return;
    g.setColour (ColourMaths::withAlphaByte (Palette::paper, signatureShadowAlpha));
    g.drawText (signatureText, signature.translated (0, 1), juce::Justification::bottomRight, true);
    const auto bottom = (float) signature.getBottom();
    g.setGradientFill (juce::ColourGradient::vertical (Palette::inkWarm, bottom - signatureGradientHeight, Palette::ink, bottom));
    g.drawText (signatureText, signature, juce::Justification::bottomRight, true);
}

//==============================================================================
// The views. Each polls the processor on its own and repaints only what changed.

void KorvalAudioProcessorEditor::applyTapeSize (int size)
{
    tapeSize = size;
    loopStrip.setTapeSize (size);
}

void KorvalAudioProcessorEditor::refreshViews()
{
    tempoDisplay.refresh();
    phaseControl.refresh();
    loopStrip.refresh();
    settingsPanel.refreshStatus();
}

bool KorvalAudioProcessorEditor::settingsShowsProjectsTab() const
{
    return settingsPanel.currentTab == SettingsPanel::projectsTabIndex;
}

bool KorvalAudioProcessorEditor::midiPanelMinimised() const
{
    return midiPanel != nullptr && midiPanel->isMinimised();
}

std::optional<juce::Rectangle<int>> KorvalAudioProcessorEditor::tapeFaceBounds (int tape) const
{
    // Where the face belongs on the grid, not where it is drawn while it still eases there
    // after a resize: a panel placed from the sliding face would stay over it.
    const auto* face = loopStrip.getFace (tape);
    const auto atRest = loopStrip.faceBoundsAtRest (tape);
    if (face == nullptr || ! face->isVisible() || ! atRest.has_value())
        return std::nullopt;
    return getLocalArea (&loopStrip, *atRest);
}

void KorvalAudioProcessorEditor::showLoopPanelCarets (int tape)
{
    loopPanelTape = tape;
    loopStrip.setSelectedTape (tape);
}

//==============================================================================
// The processor only knows that it has a window; the window's floor builds it.
juce::AudioProcessorEditor* KorvalAudioProcessor::createEditor()
{
    return std::make_unique<KorvalAudioProcessorEditor> (*this).release();
}
