/*
 * Draws the tempo panel: seven-segment tempo digits over a faint ghost, a beat row of dots or a
 * label with a fill bar, the time signature, and three buttons routed to global commands. What it
 * shows is a Shown snapshot that refresh builds from the processor's atomics and the tempo
 * parameter, repainting only when the snapshot differs; the parameter poll also calls refresh on
 * changes. Dragging across the number area sets the tempo parameter inside one change gesture, in
 * plain, fine or coarse mode depending on the modifier held. A press released without moving opens
 * an inline editor instead, which commits on Return or focus loss and discards on Escape.
 * paintDisplay draws only from its arguments.
 */
#include "ui/header/TempoCycleDisplay.h"

#include "params/KorvalParameters.h"
#include "plugin/KorvalAudioProcessor.h"
#include "remote/MidiActions.h"
#include "ui/look/EmbeddedAssets.h"
#include "ui/look/Palette.h"
#include "ui/widgets/MidiTargetMarks.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace
{
// Layout, in pixels of the component.
constexpr int margin = 6;
// The number column: the digits, the bpm label and the beat row all fit inside it.
constexpr int numberColumnWidth = 132;
constexpr int beatRowHeight = 12;
constexpr int digitsRightGap = 30; // the digits end where "bpm" begins
constexpr int bpmLabelWidth = 26;
constexpr int buttonColumnWidth = 84;
constexpr int buttonGap = 4;
// The signature and fraction-line positions are fixed from the left edge; only the signature's
// width shrinks on a narrow panel, through signatureRightReserve.
constexpr int signatureLeft = 138;
constexpr int signatureRightReserve = 144;
constexpr int signatureWidth = 46;
constexpr int fractionLineLeft = 153;
constexpr int fractionLineRight = 169;
// The button column starts 90 px from the right edge (its 84 px plus the margin), so the separator
// sits 5 px to the left of it.
constexpr int separatorFromRight = 95;
constexpr int separatorInset = 8;
constexpr int separatorMinimumHeight = 17;
constexpr int beatLabelWidth = 56;
constexpr float cornerRadius = 6.0f;

constexpr float digitHeightRatio = 0.72f; // of the digit band (and of the inline editor)
constexpr float bpmFontHeight = 11.0f;
constexpr float beatLabelFontHeight = 10.5f;
constexpr float signatureFontHeight = 17.0f;
// Alpha bytes for the ghost digits and for the editor's selection highlight.
constexpr int ghostAlpha = 0x8c;
constexpr int highlightAlpha = 0x80;

// Numerators up to this are drawn as one dot per beat; larger ones get a label and a bar.
constexpr int largestDottedNumerator = 12;
constexpr float widestBeatCell = 14.0f;
constexpr float largestDot = 7.0f;
// A dot fills 70 % of its cell but never exceeds largestDot, so a 14 px cell gets a 7 px dot
// rather than 9.8 px.
constexpr float dotToCell = 0.7f;
constexpr float trackHeight = 3.0f;
constexpr float trackCorner = 1.5f;

constexpr int digitCells = 5;    // "888.8"
constexpr int clickDistance = 3; // px: a shorter move is a click
// Plain drags move 0.2 BPM per pixel; fine and coarse drags move one step per 5 pixels.
constexpr double bpmPerPixel = 0.2;
constexpr double pixelsPerStep = 5.0;
constexpr double fineStep = 0.1;   // BPM per step with Ctrl
constexpr double coarseStep = 1.0; // BPM per step with Shift
constexpr int editorMaximumLength = 6;

// All segments lit, drawn faintly behind the digits so the unlit segments still show.
const juce::String ghostDigits { "888.8" };
// Shown in place of the number while the tempo is not known.
const juce::String unknownTempoDigits { "---.-" };
const juce::String blankDigit { "!" }; // a blank digit of full width in the seven-segment face

/** The faint lines and outlines of the display: plum made brighter by 0.3. */
juce::Colour dimLine()
{
    return Palette::plum.brighter (0.3f);
}

juce::Font digitFont (float height)
{
    // The seven-segment face from the embedded fonts, used both for the digits and for the inline
    // editor.
    return juce::Font (juce::FontOptions (embeddedTypeface (EmbeddedFont::dseg7ClassicBold)).withHeight (height));
}

juce::RangedAudioParameter& tempoParameterOf (KorvalAudioProcessor& processor)
{
    auto* parameter = processor.getParameterState().getParameter (KorvalParameters::globalParameterId ("tempo"));
    // A missing parameter asserts in debug builds and throws, so construction fails rather than go
    // on without one.
    if (parameter == nullptr)
    {
        jassertfalse;
        throw std::logic_error ("the processor has no tempo parameter");
    }
    return *parameter;
}

/** The first global command of the MIDI action table that does this, for the button's mark. */
int midiActionFor (GlobalCommand::Kind kind)
{
    // A linear search; the index returned is the action's position in the table, or -1 when
    // nothing matches.
    const auto& actions = zarn::midiActions();
    for (int i = 0; i < (int) actions.size(); ++i)
        if (actions[(std::size_t) i].kind == zarn::MidiActionKind::globalCommand && actions[(std::size_t) i].globalCommand == kind)
            return i;
    return -1;
}

/** The geometry every part of the display is measured from. */
struct Frame
{
    // Each measure is clamped: W and H are never negative, and N and L never exceed W and H. D is
    // what H leaves above the beat row; a 60 px tall component gives H = 48, L = 12 and D = 36.
    explicit Frame (int width, int height)
        : W (std::max (width - 2 * margin, 0)),
          H (std::max (height - 2 * margin, 0)),
          N (std::min (W, numberColumnWidth)),
          L (std::min (H, beatRowHeight)),
          D (H - L)
    {
    }

    int W, H; // inside the margins
    int N;    // the number column
    int L;    // the beat row
    int D;    // the digits
};
} // namespace

//==============================================================================
bool TempoCycleDisplay::Shown::operator== (const Shown& other) const noexcept
{
    // exactlyEqual makes a tempo change of any size count as a difference.
    return tempoKnown == other.tempoKnown && juce::exactlyEqual (tempo, other.tempo) && running == other.running
           && beatInBar == other.beatInBar && numerator == other.numerator && denominator == other.denominator;
}

TempoCycleDisplay::TempoCycleDisplay (KorvalAudioProcessor& processorToShow)
    : processor (processorToShow),
      tempoParameter (tempoParameterOf (processorToShow)),
      tempoPoll (tempoParameter, [this] (float)
                 { refresh(); })
{
    setTooltip ("Tempo: click to type, drag left/right (CTRL: fine, SHIFT: whole BPM)");

    // One table sets up all three buttons the same way: tooltip, a click action through a member
    // pointer, and a MIDI mark.
    const struct
    {
        DisplayButton& button;
        const char* tooltip;
        void (TempoCycleDisplay::*action)();
        GlobalCommand::Kind command;
    } buttons[] = {
        { syncButton, "Sync to host's tempo", &TempoCycleDisplay::syncHostTempo, GlobalCommand::Kind::syncHostTempo },
        { doubleButton, "Double the tempo; loops keep their audio (Ableton Link)", &TempoCycleDisplay::doubleTempo,
          GlobalCommand::Kind::tempoDouble },
        { halveButton, "Halve the tempo; loops keep their audio (Ableton Link)", &TempoCycleDisplay::halveTempo,
          GlobalCommand::Kind::tempoHalve },
    };
    for (const auto& b : buttons)
    {
        b.button.setTooltip (b.tooltip);
        // The member pointer is captured by value, so each button calls its own action.
        b.button.onClick = [this, action = b.action]
        { (this->*action)(); };
        markMidiTarget (b.button, midiActionFor (b.command), -1);
        addAndMakeVisible (b.button);
    }
    markMidiTarget (*this, zarn::findMidiAction ("global.Tempo"), -1);

    tempoEditor.setJustification (juce::Justification::centredRight);
    // The field accepts only digits and a point, at most six characters.
    tempoEditor.setInputRestrictions (editorMaximumLength, "0123456789.");
    tempoEditor.setColour (juce::TextEditor::backgroundColourId, Palette::plumDeep);
    tempoEditor.setColour (juce::TextEditor::textColourId, Palette::nightText);
    tempoEditor.setColour (juce::TextEditor::highlightColourId, ColourMaths::withAlphaByte (Palette::accent, highlightAlpha));
    tempoEditor.setColour (juce::TextEditor::highlightedTextColourId, Palette::white);
    tempoEditor.setColour (juce::TextEditor::outlineColourId, Palette::accent);
    tempoEditor.setColour (juce::TextEditor::focusedOutlineColourId, Palette::accent);
    tempoEditor.setColour (juce::CaretComponent::caretColourId, Palette::accentLight);
    // Return and focus loss both commit; Escape discards.
    tempoEditor.onReturnKey = [this]
    { commitTempoEdit(); };
    tempoEditor.onFocusLost = [this]
    { commitTempoEdit(); };
    tempoEditor.onEscapeKey = [this]
    { cancelTempoEdit(); };
    // Added hidden; openTempoEditor shows it.
    addChildComponent (tempoEditor);

    refresh();
}

TempoCycleDisplay::~TempoCycleDisplay()
{
    // A drag still in progress when the display goes away closes its gesture, so the host is not
    // left with an open one.
    if (dragging)
        tempoParameter.endChangeGesture();
}

//==============================================================================
float TempoCycleDisplay::currentTempo() const
{
    // The parameter stores 0..1; this converts it to BPM.
    return tempoParameter.convertFrom0to1 (tempoParameter.getValue());
}

float TempoCycleDisplay::snappedTempo (double bpm) const
{
    // The parameter's own rule: the 0.1 BPM grid from 20, held to 20..999.
    return tempoParameter.getNormalisableRange().snapToLegalValue ((float) bpm);
}

// Builds a fresh snapshot and repaints only when it differs, so a steady display causes no
// repaint.
void TempoCycleDisplay::refresh()
{
    const auto& meter = processor.getMeter();
    Shown now;
    now.tempoKnown = processor.getGlobalControls().tempoKnown.load();
    now.tempo = currentTempo();
    // Running means the host is playing, or free-run keeps the cycle going while stopped.
    now.running = processor.getTransport().state.hostPlaying.load() || processor.getGlobalControls().freeRunWhenStopped.load();
    now.beatInBar = meter.beatInBar.load();
    now.numerator = meter.numerator.load();
    now.denominator = meter.denominator.load();

    if (now == shown)
        return;
    shown = now;
    repaint();
}

//==============================================================================
juce::String TempoCycleDisplay::digitsText (const Shown& shown)
{
    auto text = shown.tempoKnown ? juce::String (shown.tempo, 1) : unknownTempoDigits;
    // Padding on the left with full-width blank digits keeps the number aligned with the ghost:
    // 98.5 becomes !98.5 under 888.8.
    while (text.length() < digitCells) // code points
        text = blankDigit + text;
    return text;
}

juce::String TempoCycleDisplay::beatLabelText (const Shown& shown)
{
    // beatInBar is zero-based and negative when there is none: beat index 2 of 4 shows 3 / 4, and
    // no beat shows - / 4.
    return (shown.beatInBar >= 0 ? juce::String (shown.beatInBar + 1) : juce::String ("-")) + " / " + juce::String (shown.numerator);
}

void TempoCycleDisplay::paintDisplay (juce::Graphics& g, int width, int height, const Shown& shown, bool dragging, bool showDigits)
{
    const Frame f (width, height);
    const auto dim = dimLine();

    // The panel.
    const juce::Rectangle<float> panel { 0.5f, 0.5f, (float) std::max (width - 1, 0), (float) std::max (height - 1, 0) };
    g.setColour (Palette::night);
    g.fillRoundedRectangle (panel, cornerRadius);
    // The outline takes the accent while a drag runs.
    g.setColour (dragging ? Palette::accent : Palette::greyFaint);
    g.drawRoundedRectangle (panel, cornerRadius, 1.0f);

    // The digits over their ghost.
    if (showDigits)
    {
        // The digit area stops 30 px short of the number column's end, leaving room for the bpm
        // label.
        const juce::Rectangle<int> digits { margin, margin, std::max (f.N - digitsRightGap, 0), f.D };
        g.setFont (digitFont (digitHeightRatio * (float) f.D));
        g.setColour (ColourMaths::withAlphaByte (Palette::plum, ghostAlpha));
        g.drawText (ghostDigits, digits, juce::Justification::centredRight, true);
        g.setColour (shown.tempoKnown ? Palette::nightText : Palette::mauve);
        g.drawText (digitsText (shown), digits, juce::Justification::centredRight, true);
    }

    g.setFont (juce::FontOptions (bpmFontHeight));
    g.setColour (Palette::mauve);
    const auto bpmWidth = std::min (f.W, bpmLabelWidth);
    g.drawText ("bpm", juce::Rectangle<int> { f.N - bpmWidth + margin, margin, bpmWidth, f.D }, juce::Justification::centredRight, true);

    // The beat row.
    const auto rowTop = f.D + margin;
    const auto lit = shown.running ? Palette::accentLight : Palette::plumGrey;
    if (shown.numerator <= largestDottedNumerator)
    {
        // A numerator below 2 still shows one dot.
        const auto beats = shown.numerator >= 2 ? shown.numerator : 1;
        // Cells share N evenly, up to 14 px each. For example, N = 132 with 4 beats gives 33 px,
        // clamped to 14, with 7 px dots.
        const auto cell = std::min ((float) f.N / (float) beats, widestBeatCell);
        const auto dot = std::min (dotToCell * cell, largestDot);
        // The row of dots is centred on the number column: its left edge is the column's middle
        // minus half the row's width.
        const auto firstCell = (float) (f.N / 2 + margin) - (float) beats * cell / 2.0f;
        const auto dotTop = (float) (rowTop + f.L / 2) - dot / 2.0f;
        for (int i = 0; i < beats; ++i)
        {
            const juce::Rectangle<float> square { firstCell + (float) i * cell + (cell - dot) / 2.0f, dotTop, dot, dot };
            // Only the current beat's dot is filled; a negative beatInBar fills none.
            if (i == shown.beatInBar)
            {
                g.setColour (lit);
                g.fillEllipse (square);
            }
            else
            {
                g.setColour (dim);
                g.drawEllipse (square, 1.0f);
            }
        }
    }
    else
    {
        const auto labelWidth = std::min (f.W, beatLabelWidth);
        g.setFont (juce::FontOptions (beatLabelFontHeight, juce::Font::bold));
        // The label is bright only while running with a known beat.
        g.setColour (shown.running && shown.beatInBar >= 0 ? Palette::nightText : Palette::mauve);
        g.drawText (beatLabelText (shown), juce::Rectangle<int> { margin, rowTop, labelWidth, f.L },
                    juce::Justification::centredLeft, true);

        // The bar runs from after the label to the end of the number column, centred vertically in
        // the beat row.
        const juce::Rectangle<float> track { (float) (labelWidth + margin), (float) rowTop + (float) (f.L - 3) / 2.0f,
                                             (float) (f.N - labelWidth), trackHeight };
        g.setColour (dim);
        g.fillRoundedRectangle (track, trackCorner);
        if (shown.beatInBar >= 0)
        {
            // The fill is the fraction of the bar reached: beat index 2 of 16 fills 3/16. The
            // numerator is above 12 in this branch, so the division never divides by zero.
            const auto filled = std::max (track.getWidth() * (float) (shown.beatInBar + 1) / (float) shown.numerator, 0.0f);
            g.setColour (lit);
            g.fillRoundedRectangle (track.withWidth (filled), trackCorner);
        }
    }

    // The time signature.
    const auto signature = std::min (std::max (width - signatureRightReserve, 0), signatureWidth);
    g.setFont (juce::FontOptions (signatureFontHeight, juce::Font::bold));
    g.setColour (Palette::mauve);
    g.drawText (juce::String (shown.numerator), juce::Rectangle<int> { signatureLeft, margin, signature, f.H / 2 },
                juce::Justification::centredBottom, false);
    g.drawText (juce::String (shown.denominator), juce::Rectangle<int> { signatureLeft, margin + f.H / 2, signature, f.H - f.H / 2 },
                juce::Justification::centredTop, false);
    g.setColour (dim);
    // The fraction line sits at the component's vertical middle, between the numerator and the
    // denominator.
    g.drawHorizontalLine (height / 2, (float) fractionLineLeft, (float) fractionLineRight);

    // The separator before the buttons.
    if (height >= separatorMinimumHeight)
        g.fillRect (width - separatorFromRight, separatorInset, 1, height - 2 * separatorInset);
}

void TempoCycleDisplay::paint (juce::Graphics& g)
{
    // The digits are skipped while the editor covers them.
    paintDisplay (g, getWidth(), getHeight(), shown, dragging, ! tempoEditor.isVisible());
}

void TempoCycleDisplay::resized()
{
    const Frame f (getWidth(), getHeight());
    // The buttons fill a column up to 84 px wide at the right edge: sync on top, with double and
    // halve sharing the row below.
    const auto column = std::min (f.W, buttonColumnWidth);
    const auto x = margin + f.W - column;

    // The sync button takes half of what remains after the gap; H = 48 gives a 22 px sync button,
    // a 4 px gap and a 22 px row.
    const auto syncHeight = std::min (f.H, (f.H - buttonGap) / 2);
    syncButton.setBounds (x, margin, column, syncHeight);

    const auto rowGap = std::min (buttonGap, f.H - syncHeight);
    const auto rowTop = margin + syncHeight + rowGap;
    const auto rowHeight = f.H - syncHeight - rowGap;
    // Double and halve split the column the same way; an 84 px column gives 40 px, a 4 px gap, and
    // 40 px.
    const auto doubleWidth = std::min (column, (column - buttonGap) / 2);
    doubleButton.setBounds (x, rowTop, doubleWidth, rowHeight);
    const auto columnGap = std::min (buttonGap, column - doubleWidth);
    halveButton.setBounds (x + doubleWidth + columnGap, rowTop, column - doubleWidth - columnGap, rowHeight);

    // Over the digits, up to where "bpm" begins.
    tempoEditor.setBounds (margin, margin, std::min (std::max (getWidth() - 2 * margin, bpmLabelWidth), numberColumnWidth) - bpmLabelWidth,
                           std::max (f.H - beatRowHeight, 0));
}

//==============================================================================
bool TempoCycleDisplay::inNumberArea (juce::Point<int> position) const noexcept
{
    const Frame f (getWidth(), getHeight());
    // The whole number column, from the digits down through the beat row.
    return position.x >= margin && position.x < f.N + margin && position.y >= margin && position.y < f.H + margin;
}

void TempoCycleDisplay::mouseMove (const juce::MouseEvent& event)
{
    // The resize cursor shows that the number area can be dragged.
    setMouseCursor (inNumberArea (event.getPosition()) ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::NormalCursor);
}

void TempoCycleDisplay::mouseDown (const juce::MouseEvent& event)
{
    // While a tempo is being typed, a press beside the field ends the edit (the window takes the
    // keyboard, and the field commits on losing it) rather than opening the field afresh over
    // what was typed.
    if (! inNumberArea (event.getPosition()) || tempoEditor.isVisible())
        return;

    // Arms a click or drag. Presses outside the number area, or made while editing, leave it
    // unarmed, so their drags and releases are ignored.
    pressArmed = true;
    dragging = false;
    // Plain drags are measured from the tempo at the press.
    dragStartTempo = currentTempo();
    dragMode = DragMode::plain;
    stepBase = 0.0;
    dragAnchorX = event.position.x;
}

void TempoCycleDisplay::mouseDrag (const juce::MouseEvent& event)
{
    if (! pressArmed)
        return;

    if (! dragging)
    {
        // A move under 3 px stays a click; the first longer one starts the gesture.
        if (event.getDistanceFromDragStart() < clickDistance)
            return;
        dragging = true;
        tempoParameter.beginChangeGesture();
        repaint(); // the outline takes the accent
    }

    const auto current = currentTempo();
    // Shift wins over Ctrl when both are held. A drag begun with a modifier already held switches
    // mode on its first move.
    const auto mode = event.mods.isShiftDown() ? DragMode::coarse : event.mods.isCtrlDown() ? DragMode::fine
                                                                                            : DragMode::plain;
    if (mode != dragMode)
    {
        // A modifier pressed or released: carry on from here, from the value reached.
        dragMode = mode;
        dragAnchorX = event.position.x;
        // Stepped modes start from the value rounded to 0.1, so steps land on the 0.1 grid: 120.04
        // becomes 120.0.
        stepBase = std::round ((double) current * 10.0) / 10.0; // halves away from zero
        // Re-anchoring at the current value and position keeps the tempo from jumping when the
        // mode changes.
        dragStartTempo = current;
    }

    const auto dx = (double) (event.position.x - dragAnchorX);
    // Steps round to the nearest 5 px: a 12 px move makes 2 steps.
    const auto steps = std::round (dx / pixelsPerStep);
    double target = 0.0;
    switch (dragMode)
    {
        case DragMode::plain:
            // A 50 px move from 120 aims at 130.
            target = (double) dragStartTempo + dx * bpmPerPixel;
            break;
        case DragMode::fine:
            target = stepBase + steps * fineStep;
            break;
        case DragMode::coarse:
            // Coarse steps keep stepBase's tenths: 120.5 with 3 steps aims at 123.5.
            target = stepBase + steps * coarseStep;
            break;
    }

    // The target is snapped to a legal tempo first, and only a change in the normalised value is
    // sent on.
    const auto normalised = tempoParameter.convertTo0to1 (snappedTempo (target));
    if (! juce::exactlyEqual (normalised, tempoParameter.getValue()))
    {
        tempoPoll.setLastNormalised (normalised); // the display's own change is not reported back
        tempoParameter.setValueNotifyingHost (normalised);
    }
}

void TempoCycleDisplay::mouseUp (const juce::MouseEvent&)
{
    if (! pressArmed)
        return;
    pressArmed = false;

    // A drag closes its gesture and drops the accent outline.
    if (dragging)
    {
        dragging = false;
        tempoParameter.endChangeGesture();
        repaint();
        return;
    }
    // A press released without a drag opens the editor.
    openTempoEditor();
}

//==============================================================================
void TempoCycleDisplay::openTempoEditor()
{
    // The editor's font is sized to its own height, the same way the digits are sized to theirs.
    tempoEditor.applyFontToAllText (digitFont (digitHeightRatio * (float) tempoEditor.getHeight()));
    // An unknown tempo opens an empty field.
    tempoEditor.setText (shown.tempoKnown ? juce::String (shown.tempo, 1) : juce::String(), false);
    tempoEditor.setVisible (true);
    // Focus first, then selection, so typing replaces the tempo shown.
    tempoEditor.grabKeyboardFocus();
    tempoEditor.selectAll();
    repaint();
}

void TempoCycleDisplay::commitTempoEdit()
{
    // Hiding the editor takes its focus away, which calls this again: that call finds it hidden.
    if (! tempoEditor.isVisible())
        return;

    const auto typed = tempoEditor.getText().getDoubleValue(); // the leading number, 0 without one
    tempoEditor.setVisible (false);
    repaint();

    // An empty field, zero, or anything that is 0 as a float is ignored; any other value is
    // snapped and set as one complete gesture.
    if ((float) typed > 0.0f)
        tempoPoll.setValueAsCompleteGesture (snappedTempo (typed));
}

void TempoCycleDisplay::cancelTempoEdit()
{
    // Hidden first, so the focus-loss commit that hiding triggers finds the editor hidden and the
    // typed text is dropped.
    tempoEditor.setVisible (false);
    repaint();
}

//==============================================================================
void TempoCycleDisplay::pulseAndApply (const char* triggerName, GlobalCommand::Kind kind)
{
    // The pulse first: the mirror then ignores the host's echo of it, so the action runs once.
    processor.handleTrigger (triggerName);
    processor.getActionRouter().applyGlobalCommand ({ kind, 0.0f, 0.0f });
}

// The three button actions differ only in their trigger name and command kind, which go in pairs.
void TempoCycleDisplay::syncHostTempo()
{
    pulseAndApply ("syncHostTempo", GlobalCommand::Kind::syncHostTempo);
}

void TempoCycleDisplay::doubleTempo()
{
    pulseAndApply ("tempoDouble", GlobalCommand::Kind::tempoDouble);
}

void TempoCycleDisplay::halveTempo()
{
    pulseAndApply ("tempoHalve", GlobalCommand::Kind::tempoHalve);
}
