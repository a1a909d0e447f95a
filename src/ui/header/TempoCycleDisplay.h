#pragma once

#include "core/Commands.h"
#include "params/PolledParameter.h"
#include "ui/widgets/DisplayButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

class KorvalAudioProcessor;

/** The tempo readout of the window's header: the tempo in seven-segment digits, the beats of the
    current bar as dots (or "beat / numerator" with a progress track for bars of 13 beats and
    more), the host's time signature, and the buttons "Sync", "×2" and "÷2".

    Dragging the digits left or right changes the tempo (0.2 BPM per pixel; with Ctrl 0.1 BPM and
    with Shift 1 BPM per 5 px, counted from the value rounded to 0.1), as one host gesture from
    the first move to the release; a click opens an editor over the digits in which a tempo is
    typed. It polls the processor and the "tempo" parameter and repaints only when something it
    shows changed. Message thread only. */
class TempoCycleDisplay final : public juce::Component,
                                public juce::SettableTooltipClient
{
public:
    /** The processor must outlive the display. */
    explicit TempoCycleDisplay (KorvalAudioProcessor& processor);

    /** Ends the host gesture of a drag still under way (the window closed while the button is
        held), so the host never keeps a begin without its end. */
    ~TempoCycleDisplay() override;

    /** Everything the display shows that it reads from the processor. */
    struct Shown
    {
        bool tempoKnown = false;
        float tempo = -1.0f;  // BPM, the "tempo" parameter's plain value
        bool running = false; // the host plays, or free-run when stopped is on
        int beatInBar = -1;   // 0-based; -1 none
        int numerator = 4;
        int denominator = 4;

        /** The tempo compares exactly, so a NaN always counts as a change. */
        bool operator== (const Shown& other) const noexcept;
        bool operator!= (const Shown& other) const noexcept { return ! (*this == other); }
    };

    /** The window's 33 ms timer (and the tempo poll): reads the six values and repaints when
        one of them changed. */
    void refresh();

    /** Draws the whole display at a size; the digits only when showDigits (the inline editor is
        closed), the outline in the accent while dragging. */
    static void paintDisplay (juce::Graphics& g, int width, int height, const Shown& shown, bool dragging, bool showDigits);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;

    /** The buttons' actions: the host sees the momentary parameter pulse, then the command
        layer acts once. */
    void syncHostTempo();
    void doubleTempo();
    void halveTempo();

    /** Return or focus loss: takes the typed tempo (snapped to 0.1 and held to 20..999) as one
        gesture; a text without a number above 0 changes nothing. The editor closes either way. */
    void commitTempoEdit();
    /** Escape: closes the editor without a change. */
    void cancelTempoEdit();

    [[nodiscard]] const Shown& getShown() const noexcept { return shown; }
    [[nodiscard]] juce::TextEditor& getTempoEditor() noexcept { return tempoEditor; }
    /** The poll of the "tempo" parameter; tests drive its timerCallback directly. */
    [[nodiscard]] PolledParameter& getTempoPoll() noexcept { return tempoPoll; }

    /** What the digits read: one decimal, or "---.-" while no tempo is known, with a blank digit
        ("!" in the seven-segment face) in front of anything shorter than five characters. */
    [[nodiscard]] static juce::String digitsText (const Shown& shown);

    /** The beat row of bars of 13 beats and more: "7 / 13", or "- / 13" without a beat. */
    [[nodiscard]] static juce::String beatLabelText (const Shown& shown);

private:
    enum class DragMode
    {
        plain = 0,
        fine = 1,  // Ctrl: 0.1 BPM per 5 px
        coarse = 2 // Shift, with or without Ctrl: 1 BPM per 5 px
    };

    [[nodiscard]] bool inNumberArea (juce::Point<int> position) const noexcept;
    [[nodiscard]] float currentTempo() const;
    [[nodiscard]] float snappedTempo (double bpm) const;
    void pulseAndApply (const char* triggerName, GlobalCommand::Kind kind);
    void openTempoEditor();

    KorvalAudioProcessor& processor;
    juce::RangedAudioParameter& tempoParameter;
    PolledParameter tempoPoll;
    DisplayButton syncButton { "Sync" };
    DisplayButton doubleButton { juce::CharPointer_UTF8 ("\xc3\x97"
                                                         "2") }; // ×2
    DisplayButton halveButton { juce::CharPointer_UTF8 ("\xc3\xb7"
                                                        "2") }; // ÷2
    juce::TextEditor tempoEditor;

    Shown shown;

    // A press in the number area, and the drag it may become.
    bool pressArmed = false;
    bool dragging = false; // a host gesture is open
    float dragStartTempo = 0.0f;
    DragMode dragMode = DragMode::plain;
    float dragAnchorX = 0.0f;
    double stepBase = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TempoCycleDisplay)
};
