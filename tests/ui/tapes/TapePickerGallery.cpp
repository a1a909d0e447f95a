// The tape picker in the gallery, over the window's stand-in: with no tape selected, and as the
// groups page opens it, with two tapes selected, one tinted with another group's colour and its
// note under the title.

#include "plugin/KorvalAudioProcessor.h"
#include "ui/Gallery.h"
#include "ui/tapes/TapePicker.h"

namespace
{
void tapePicker (Gallery& gallery)
{
    KorvalAudioProcessor processor;
    auto& model = processor.getModel();
    model.grid.cells.fill (-1);
    // Numbers 0 to 3 in reading order: tape 2, tape 0, tape 1, then tape 3 on the second row,
    // with empty cells between.
    model.grid.cell (0, 0) = 2;
    model.grid.cell (0, 1) = 0;
    model.grid.cell (0, 3) = 1;
    model.grid.cell (1, 2) = 3;
    for (auto& tape : processor.getTapes())
        tape.controls.present.store (true);
    model.presentMask.store (0b1111u);
    model.userTapeNames[2] = "Drums";
    model.userTapeNames[3] = "A tape whose name is far too long for its cell";

    WindowBackdrop window;
    window.setSize (840, 560);
    const auto show = [&] (TapePicker& picker, const char* state)
    {
        window.addChildComponent (picker);
        picker.setBounds (20, 20, 800, 520);
        picker.setVisible (true);
        picker.refresh();
        picker.updateBackdrop();
        gallery.shoot (juce::String ("tape-picker-") + state, window);
        window.removeChildComponent (&picker);
    };

    TapePicker none (processor, "Sent back for: /State/<n>", 0u);
    show (none, "none");

    TapePicker group (processor, "Tapes in Drums", 0b0101u);
    group.note = "Tinted: belongs to another group, selecting it moves it here";
    group.colourOf = [] (int tape)
    { return tape == 1 || tape == 2 ? juce::Colour (tapePalette[5]) : juce::Colour(); };
    group.updateSummary();
    show (group, "two-tinted");
}

const GalleryScene tapePickerScene { "tapePicker", tapePicker };
} // namespace
