#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** A pill-shaped bar of labelled segments of which at most one is selected: the window's radio
    buttons and small combo boxes. Clicking or dragging across the bar selects the enabled segment
    under the pointer; each segment may have its own tooltip and may be disabled. Message thread only. */
class SegmentedSelector final : public juce::Component,
                                public juce::SettableTooltipClient
{
public:
    explicit SegmentedSelector (const juce::StringArray& items = {});

    /** Called with the new index when the user picks a segment (never by setSelected). */
    std::function<void (int)> onChange;

    /** Replaces the segments: all enabled, no tooltips. Selection and hover are left as they are. */
    void setItems (const juce::StringArray& newItems);

    /** Shows the index as selected (-1: none) without calling onChange; repaints when it changed. */
    void setSelected (int index);
    [[nodiscard]] int getSelected() const noexcept { return selected; }
    [[nodiscard]] int getHovered() const noexcept { return hovered; }

    void setItemEnabled (int index, bool shouldBeEnabled);
    void setItemTooltip (int index, const juce::String& tooltip);

    [[nodiscard]] const juce::StringArray& getItems() const noexcept { return items; }
    /** False for an index outside the items. */
    [[nodiscard]] bool isItemEnabled (int index) const noexcept { return itemEnabled[index]; }
    /** Empty for an index outside the items. */
    [[nodiscard]] juce::String getItemTooltip (int index) const { return itemTooltips[index]; }

    /** The hovered segment's tooltip when it has one, else the selector's own. */
    juce::String getTooltip() override;

    /** A segment's rectangle: segments share the inner width, each its text's natural width plus
        an equal share of what is spare, or all shrunk in proportion when they do not fit. Empty
        for an index outside the items. */
    [[nodiscard]] juce::Rectangle<float> segmentBounds (int index) const;

    /** Selects the enabled segment at the pointer's x (a pointer beyond either end takes the end
        segment) and tells onChange; nothing when disabled or when it is already selected. */
    void selectAt (float x);

    void mouseMove (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;

private:
    [[nodiscard]] int segmentAt (juce::Point<float> point) const;

    juce::StringArray items;
    juce::Array<bool> itemEnabled;
    juce::StringArray itemTooltips;
    int selected = -1;
    int hovered = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SegmentedSelector)
};
