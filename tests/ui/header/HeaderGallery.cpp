// The header's views in the gallery: the tempo readout in its states and the phase offset control,
// each over a real processor played by a fake host.

#include "ui/Gallery.h"
#include "ui/header/HeaderPointer.h"
#include "ui/header/HeaderRig.h"
#include "ui/header/PhaseOffsetControl.h"
#include "ui/header/TempoCycleDisplay.h"
#include "ui/shell/HeaderActions.h"

namespace
{
using headertest::HeaderRig;

void tempoDisplay (Gallery& gallery)
{
    HeaderRig rig;
    TempoCycleDisplay display (rig.processor);
    display.setSize (292, 54);
    headertest::Pointer pointer (display);
    const auto show = [&] (const char* state)
    {
        display.refresh();
        gallery.shoot (juce::String ("tempo-display-") + state, display);
    };

    show ("unknown");

    display.syncHostTempo(); // the loops follow the host's 120 BPM
    rig.tick();
    show ("known");
    rig.jumpToBeat (2.2);
    show ("4-4-running");

    pointer.press ({ 40.0f, 20.0f });
    pointer.dragBy (10.0f);
    show ("dragging");
    pointer.releaseAt (10.0f);

    pointer.click ({ 40.0f, 20.0f });
    show ("editor-open");
    display.cancelTempoEdit();

    rig.hostSets ("tempo", 98.5f);
    rig.tick();
    show ("98-5");

    rig.host.playing = false;
    rig.runBlocks (1);
    show ("4-4-stopped");

    rig.host.playing = true;
    rig.host.numerator = 7;
    rig.host.denominator = 8;
    rig.jumpToBeat (20.0);
    show ("7-8");

    rig.host.numerator = 13;
    rig.jumpToBeat (40.0);
    show ("13-8");
}

void phaseControl (Gallery& gallery)
{
    HeaderRig rig;
    PhaseOffsetControl control (globalPhaseHooks (rig.processor), "Global phase offset");
    control.setSize (180, 28);
    rig.tick();
    control.refresh();
    gallery.shoot ("phase-control-zero", control);

    rig.hostSets ("phaseOffset", 0.5625f); // a quarter beat of a four-beat bar: +125.0 ms at 120 BPM
    control.refresh();
    gallery.shoot ("phase-control-125ms", control);
}

const GalleryScene tempoDisplayScene { "tempoDisplay", tempoDisplay };
const GalleryScene phaseControlScene { "phaseControl", phaseControl };
} // namespace
