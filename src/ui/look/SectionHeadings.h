#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** The section headings a component paints itself, between its children: each a text with a
    rule over a row of the component. No child's repaint covers such a row, so the headings
    repaint the rows of their own changes: a heading that goes, comes or moves repaints where
    it was and where it is. Nothing repaints when nothing changed, so a layout may show its
    headings every time it runs. Message thread only. */
class SectionHeadings final
{
public:
    struct Heading
    {
        juce::String text;
        juce::Rectangle<int> row; // in the owner's coordinates

        bool operator== (const Heading& other) const noexcept { return text == other.text && row == other.row; }
    };

    /** The owner paints the headings and is repainted where they change; it outlives this. */
    explicit SectionHeadings (juce::Component& owner);

    /** Paints these headings from now on, in place of the ones shown before. */
    void show (std::vector<Heading> headings);

    /** Draws the headings shown; call it from the owner's paint. */
    void paint (juce::Graphics& g) const;

private:
    juce::Component& owner;
    std::vector<Heading> shown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SectionHeadings)
};
