#include "ui/widgets/ScrollingContent.h"

#include "ui/look/GlassPanel.h"

#include <algorithm>

namespace
{
constexpr int scrollBarThickness = 8;
constexpr int gapBesideScrollBar = 4; // between the rows and the scrollbar
} // namespace

void ScrollingContent::Content::paint (juce::Graphics& g)
{
    if (paintCallback != nullptr)
        paintCallback (g);
}

void ScrollingContent::attach (juce::Component& owner)
{
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (true, false, false, false);
    viewport.setScrollBarThickness (scrollBarThickness);
    owner.addAndMakeVisible (viewport);
}

void layoutScrollingContent (ScrollingContent& scrolling, juce::Rectangle<int> area, const std::function<int (int)>& layout)
{
    auto& content = scrolling.content;
    scrolling.viewport.setBounds (area);

    auto width = area.getWidth();
    content.setSize (width, content.getHeight());
    auto height = layout (width);

    if (height > area.getHeight())
    {
        // A scrollbar will show: make room for it, once. A second height that fits does not
        // widen the rows again, or the two layouts could take turns.
        width = area.getWidth() - scrolling.viewport.getScrollBarThickness() - gapBesideScrollBar;
        content.setSize (width, content.getHeight());
        height = layout (width);
    }

    content.setSize (width, std::max (height, 1));
    clearSliderStateRecursively (content);
}
