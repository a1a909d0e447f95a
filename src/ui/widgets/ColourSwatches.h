#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The row of the twelve tape colours from which a tape or a group takes its colour: one circle
    per colour in twelve equal cells, the selected one ringed, colours in use elsewhere faint and
    struck through. The owner sets `selected` from its model and repaints; the row changes it
    itself only when the user picks a free colour. Message thread only. */
class ColourSwatches final : public juce::Component
{
public:
    ColourSwatches() = default;

    /** Called after the user picked a free colour, with its index; may be unset. */
    std::function<void (int index)> onPick;
    /** Whether a colour is in use elsewhere, so not pickable; unset: none is. */
    std::function<bool (int index)> isTaken;
    /** Index 0 to 11 of the selected colour. */
    int selected = 0;

    static constexpr int colourCount = 12;

    /** The bounding square of colour i's circle in a row of the given size. */
    [[nodiscard]] static juce::Rectangle<float> circleBounds (int index, float width, float height) noexcept;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& event) override;

private:
    [[nodiscard]] bool taken (int index) const { return isTaken != nullptr && isTaken (index); }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColourSwatches)
};
