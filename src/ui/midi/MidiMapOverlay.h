#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

class KorvalAudioProcessor;

/** The layer that lies over the whole window while MIDI learn is open. It outlines every
    mappable control (one that carries the MIDI-learn marks) that can be seen, badges it with the
    message bound to it, highlights the one selected for learning, and turns a click on a marked
    control into that control's selection in the processor's MIDI map. Everywhere else it is
    transparent to the mouse, so the window stays usable under it.

    The window keeps it at its own bounds, in front of every child but the learn panel, so the
    overlay's coordinates are the window's. It holds no selection of its own: the MIDI map's learn
    target is the one selection the overlay, the learn panel and the MIDI input share.

    Message thread only. */
class MidiMapOverlay final : public juce::Component
{
public:
    /** One mark as drawn. */
    struct Mark
    {
        juce::Rectangle<int> bounds; // the control's bounds in the window's coordinates
        juce::String text;           // the bound message ("CC 7", "N 60 ch2"); empty when unbound
        bool selected = false;       // the control is the MIDI map's learn target
        float badgeWidth = 0.0f;     // the badge's width, from its text (0 when unbound)

        /** What the mark draws on: its outline and its badge, in the window's coordinates. */
        [[nodiscard]] juce::Rectangle<int> drawnArea() const noexcept;

        [[nodiscard]] bool operator== (const Mark& other) const noexcept
        {
            return bounds == other.bounds && text == other.text && selected == other.selected;
        }
    };

    /** root is the window whose component tree is searched; every search passes over passedOver
        (the click-away layer under the window's panels), so that the controls under it stay
        reachable. Both outlive the overlay. */
    MidiMapOverlay (KorvalAudioProcessor& processor, juce::Component& root, juce::Component* passedOver);
    ~MidiMapOverlay() override;

    /** Called after a click picked a control; the window refreshes the learn panel with it. */
    std::function<void()> onPicked;

    /** Collects the marks anew and repaints what differs from the last ones, only the marks
        that came, went or changed: an idle window costs one walk of its tree and no painting. The
        window calls it on every tick. */
    void refreshTargets();

    [[nodiscard]] const std::vector<Mark>& getMarks() const noexcept { return marks; }

    /** The MIDI map's index for a marked control: the group for a group action, the tape's
        present number on the grid for a tape action or parameter (-1 when off the grid), else -1. */
    [[nodiscard]] int learnIndexOf (int target, int slot) const;

    //==============================================================================
    /** True only over a marked control, so every other click reaches the window. */
    bool hitTest (int x, int y) override;
    /** Picks the marked control under the pointer; the control itself does not react. */
    void mouseDown (const juce::MouseEvent& event) override;
    /** The pointing hand, which shows only where hitTest is true. */
    juce::MouseCursor getMouseCursor() override;
    void paint (juce::Graphics& g) override;

private:
    /** The deepest component at a point of node (in node's coordinates), marked or not: the
        visible child in front that takes the point, else node itself; null when node is the
        overlay, passedOver, hidden (unless it is the root), or does not take the point. */
    [[nodiscard]] juce::Component* findMarkedComponentAt (juce::Component& node, juce::Point<int> point) const;
    /** The nearest component from k upwards that carries a mark, stopping below the root. */
    [[nodiscard]] juce::Component* markedAncestorOf (juce::Component* component) const;
    /** The marked control at a point of the overlay, or null. */
    [[nodiscard]] juce::Component* markedControlAt (juce::Point<int> point) const;
    /** The learn index as the MIDI map narrows it: kept only for the actions that take one. */
    [[nodiscard]] int narrowedLearnIndexOf (int target, int slot) const;
    void collectTargets (juce::Component& node, std::vector<Mark>& list) const;

    KorvalAudioProcessor& processor;
    juce::Component& root;
    juce::Component* passedOver;
    std::vector<Mark> marks;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiMapOverlay)
};
