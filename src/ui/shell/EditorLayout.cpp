#include "ui/shell/EditorLayout.h"

namespace EditorLayout
{
namespace
{
constexpr int edge = 12; // the window's padding left, right and below
constexpr int headerHeight = 68;
constexpr int buttonSize = 36;
constexpr int buttonGap = 8;
constexpr int centreGroupWidth = 616; // start all, play, tempo display, phase
constexpr int logoGap = 12;           // between the settings button and the logo
constexpr int logoWidth = 126;
constexpr int statusGap = 8; // left of the status line, right of the logo; right of it, before start all
constexpr int gridTop = 80;
constexpr int panelTop = 34;        // a panel's glass top: its body starts 40 px lower
constexpr int panelBottomInset = 6; // a panel's glass bottom sits this far above the window's
constexpr int panelShadow = 40;     // the glass panel's margin
constexpr int tapePanelWidth = 560;
constexpr int tapePanelTallest = 866; // window heights above this leave the panel at 860
constexpr int tapePanelGap = 4;       // between a face and the panel's body
} // namespace

Header header (int width, int height) noexcept
{
    Header h;
    const auto top = (juce::jmin (juce::jmax (height, 0), headerHeight) - buttonSize) / 2;

    // The row's free width, taken from both ends.
    auto free = juce::jmax (0, width - 2 * edge);
    auto right = edge + free;
    const auto takeLeft = [&] (int x)
    {
        const auto w = juce::jmin (free, buttonSize);
        free -= w;
        return juce::Rectangle<int> (x, top, w, buttonSize);
    };
    const auto takeRight = [&] (int wanted)
    {
        const auto w = juce::jmin (free, wanted);
        free -= w;
        right -= w;
        return juce::Rectangle<int> (right, top, w, buttonSize);
    };

    h.settings = takeLeft (edge);
    h.midi = takeRight (buttonSize);
    takeRight (buttonGap);
    h.addLoop = takeRight (buttonSize);
    takeRight (buttonGap);
    h.reset = takeRight (buttonSize);

    const auto x0 = (width - centreGroupWidth) / 2;
    const auto dy = (headerHeight - juce::jmin (height, headerHeight)) / 2;
    h.startAll = { x0, 16 - dy, buttonSize, buttonSize };
    h.playStop = { x0 + 44, 16 - dy, buttonSize, buttonSize };
    h.tempo = { x0 + 88, 7 - dy, 292, 54 };
    h.phaseLabel = { x0 + 388, 20 - dy, 48, 28 };
    h.phase = { x0 + 436, 20 - dy, 180, 28 };

    const auto statusLeft = h.settings.getRight() + logoGap + logoWidth + statusGap;
    h.status = { statusLeft, 17, juce::jmax (0, h.startAll.getX() - statusGap - statusLeft), 34 };
    return h;
}

juce::Rectangle<int> logo (juce::Rectangle<int> settingsButton) noexcept
{
    return { settingsButton.getRight() + logoGap, 16, logoWidth, 36 };
}

juce::Rectangle<int> tapeGrid (int width, int height) noexcept
{
    return { edge, gridTop, juce::jmax (0, width - 2 * edge), juce::jmax (0, height - gridTop - edge) };
}

juce::Rectangle<int> dialog (int width, int height) noexcept
{
    return { (width - 440) / 2, (height - 236) / 2, 440, 236 };
}

juce::Rectangle<int> about (int width, int height) noexcept
{
    return { (width - 400) / 2, (height - 508) / 2, 400, 508 };
}

juce::Rectangle<int> settingsPanel (int width, int height, bool showsProjectsTab) noexcept
{
    juce::ignoreUnused (width);
    return { edge - panelShadow, panelTop, 480, juce::jmin (height - panelBottomInset, showsProjectsTab ? 660 : 760) };
}

juce::Rectangle<int> midiPanel (int width, int height, bool minimised) noexcept
{
    constexpr int panelWidth = 380;
    const auto x = width - panelWidth + 28; // the body's right edge 12 px from the window's
    if (minimised)
        return { x, height - 114, panelWidth, 124 };
    return { x, panelTop, panelWidth, height < 460 ? height - panelBottomInset : 454 };
}

juce::Rectangle<int> centredTop (int width, int height, int capWidth, int capHeight) noexcept
{
    const auto w = juce::jmin (width, capWidth) + 56;
    const auto h = juce::jmin (height, capHeight) - panelBottomInset;
    return { (width - w) / 2, panelTop, w, h };
}

juce::Rectangle<int> oscReference (int width, int height) noexcept
{
    return centredTop (width, height, 804, 786);
}

juce::Rectangle<int> tapePicker (int width, int height) noexcept
{
    return centredTop (width, height, 744, 526);
}

juce::Rectangle<int> tapePanel (int width, int height, std::optional<juce::Rectangle<int>> face) noexcept
{
    const auto tallest = juce::jmin (height, tapePanelTallest);
    const auto rightmost = width - edge - tapePanelWidth + panelShadow; // the body 12 px from the right edge

    int x = rightmost;
    int y = panelTop;
    if (face.has_value())
    {
        const auto beside = face->getRight() + tapePanelGap - panelShadow;
        const auto before = face->getX() - tapePanelGap - tapePanelWidth + panelShadow;
        x = width - edge < face->getRight() + tapePanelGap + tapePanelWidth - 2 * panelShadow ? before : beside;
        y = face->getY() - panelShadow;
    }

    x = x < edge - panelShadow ? edge - panelShadow : juce::jmin (x, rightmost);
    y = y < panelTop ? panelTop : juce::jmin (y, height - tallest + panelTop);
    return { x, y, tapePanelWidth, tallest - panelBottomInset };
}
} // namespace EditorLayout
