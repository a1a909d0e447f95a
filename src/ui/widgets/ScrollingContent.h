#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The vertically scrolling area of a panel whose rows may be taller than the panel. The owner
    adds its rows to `content` as children, paints what is not a child (section headings)
    through the content's paint callback, and places the rows through one layout function given
    to layoutScrollingContent. Message thread only. */
struct ScrollingContent
{
    /** The component the viewport scrolls. Its only state is its paint callback. */
    class Content final : public juce::Component
    {
    public:
        ~Content() override = default;

        /** Calls paintCallback when it is set. */
        void paint (juce::Graphics& g) override;

        std::function<void (juce::Graphics&)> paintCallback;
    };

    /** Once, while the owner builds itself (rows may be added to the content before or after):
        the viewport shows the content without owning it, with a vertical scrollbar of 8 px
        when needed and none across, and is added to the owner on top of its other children. */
    void attach (juce::Component& owner);

    // The viewport only views the content, so the content may go first: it is declared last.
    juce::Viewport viewport { {} };
    Content content;
};

/** Places the viewport at area (the owner's coordinates) and sizes the content to the width and
    the height that layout (a content width in, the rows' height out) asks for. When the rows are
    taller than the area, the content is narrowed by the scrollbar and 4 px and laid out once
    more; it stays that narrow even when the second height fits. The content's height is at least
    1, its scroll position is kept, and every slider in it loses its mouse wheel, so the wheel
    scrolls the view. Message thread only. */
void layoutScrollingContent (ScrollingContent& scrolling, juce::Rectangle<int> area, const std::function<int (int)>& layout);
