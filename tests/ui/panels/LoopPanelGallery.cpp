// The tape settings panel in the gallery, over the window's stand-in, for tape 2 standing first on
// the grid of a processor played at 120 BPM: on its own, in a group, with its own threshold, and
// scrolled down to its buttons.

#include "ui/Gallery.h"
#include "ui/panels/PanelRig.h"

namespace
{
using namespace paneltest;

/** The window's stand-in with the panel where a 1200 × 760 window puts it, less the left part. */
struct PanelOverWindow
{
    static constexpr int offset = 20;

    explicit PanelOverWindow (LoopPanel& panelToShow) : panel (panelToShow)
    {
        window.setSize (panelWidth + 2 * offset, panelHeight + 2 * offset);
        window.addChildComponent (panel);
        panel.setBounds (offset, offset, panelWidth, panelHeight);
        panel.setVisible (true);
    }

    ~PanelOverWindow() { window.removeChildComponent (&panel); }

    void shoot (Gallery& gallery, const char* state)
    {
        panel.refresh();
        panel.updateBackdrop();
        gallery.shoot (juce::String ("loop-panel-") + state, window);
    }

    WindowBackdrop window;
    LoopPanel& panel;
};

void loopPanel (Gallery& gallery)
{
    PanelRig rig;
    auto& panel = *rig.panel;
    PanelOverWindow scene (panel);
    rig.settings().colour = 5;
    panel.colourSwatches.selected = 5;
    scene.shoot (gallery, "plain");

    auto& groups = rig.processor.getModel().groups;
    const auto drums = groups.add().value_or (0);
    static_cast<void> (groups.rename (drums, "Drums"));
    groups.setBus (drums, 2);
    groups.setActionChoices (drums, true, false, true);
    groups.setThreshold (drums, -24.0f);
    groups.setTapes (drums, 1u << shownTape);
    scene.shoot (gallery, "group");

    groups.remove (drums);
    rig.settings().thresholdOverride = true;
    rig.settings().thresholdDb = -12.5f;
    scene.shoot (gallery, "threshold");

    auto& viewport = panel.scrolling.viewport;
    viewport.setViewPosition (0, panel.scrolling.content.getHeight() - viewport.getHeight());
    scene.shoot (gallery, "scrolled");
}

const GalleryScene loopPanelScene { "loopPanel", loopPanel };
} // namespace
