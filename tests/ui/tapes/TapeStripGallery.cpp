// The tape strip in the gallery: four tapes with a group where the 1200 × 760 window holds them,
// a face mid-drag over each kind of cell, the drop preview, Large with scrollbars, and the grid
// buttons in their states.

#include "ui/Gallery.h"
#include "ui/tapes/GridText.h"
#include "ui/tapes/StripRig.h"

namespace
{
/** Four tapes in different states, tapes 0 and 1 in a green group, over a processor that runs
    no audio, and a strip of the window's size. */
struct StripScene
{
    explicit StripScene (const juce::String& arrangement = "0123/----", int width = striptest::stripWidth,
                         int height = striptest::stripHeight)
    {
        auto& model = processor.getModel();
        model.presentMask.store (0xf);
        facetest::Stage stage { processor };
        stage.state (0, TapeState::loop, 8.0).state (1, TapeState::empty, 4.0).state (2, TapeState::recording, 4.0);
        stage.state (3, TapeState::loop, 2.0).colour (3, 6);
        TapeGroup group;
        group.name = "Drums";
        group.colour = 5;
        group.tapes = 0x3;
        model.groups.groups = { group };
        gridtext::setGrid (model.grid, arrangement);

        strip = std::make_unique<LoopStrip> (processor, clock.environment());
        strip->setBounds (0, 0, width, height);
    }

    juce::Point<float> cellPoint (int row, int column, float fx = 0.5f) const
    {
        const auto s = strip->getScale();
        return { ((float) column + fx) * (float) LoopTape::faceWidth * s, ((float) row + 0.5f) * (float) LoopTape::faceHeight * s };
    }

    KorvalAudioProcessor processor;
    facetest::SteppedClock clock;
    std::unique_ptr<LoopStrip> strip;
};

/** A face of the scene held over a point of a cell. */
void holdOver (StripScene& scene, int tape, int row, int column, float fx)
{
    striptest::FaceDrag drag (*scene.strip, tape);
    drag.to (scene.cellPoint (row, column, fx));
}

void tapeStrip (Gallery& gallery)
{
    {
        StripScene scene;
        gallery.shoot ("tape-strip-plain", *scene.strip);
    }
    {
        StripScene scene;
        holdOver (scene, 3, 1, 1, 0.5f);
        gallery.shoot ("tape-strip-drag-empty", *scene.strip);
    }
    {
        StripScene scene;
        holdOver (scene, 3, 0, 1, 0.25f);
        gallery.shoot ("tape-strip-drag-left", *scene.strip);
        scene.clock.now += 1000.0;
        scene.strip->animate (scene.clock.now);
        gallery.shoot ("tape-strip-preview", *scene.strip);
    }
    {
        StripScene scene;
        holdOver (scene, 0, 0, 2, 0.75f); // the freed first cell makes room: an insert
        gallery.shoot ("tape-strip-drag-right", *scene.strip);
    }
    {
        StripScene scene ("----/----/----/----/----/----/----/0123");
        holdOver (scene, 0, 7, 3, 0.25f);
        gallery.shoot ("tape-strip-drag-refused", *scene.strip);
    }
    {
        StripScene scene ("0123/----/----", 876, 468); // the 900 × 560 window
        scene.strip->setTapeSize (2);
        gallery.shoot ("tape-strip-large", *scene.strip);
    }
    {
        StripScene scene;
        auto& addRow = scene.strip->getGridButton (GridButton::Kind::addRow);
        auto& addColumn = scene.strip->getGridButton (GridButton::Kind::addColumn);
        auto& removeColumn = scene.strip->getGridButton (GridButton::Kind::removeColumn);
        gallery.shoot ("grid-button-enabled", addRow);
        addColumn.setState (juce::Button::buttonOver);
        gallery.shoot ("grid-button-hovered", addColumn);
        gallery.shoot ("grid-button-disabled", removeColumn);
    }
}

const GalleryScene registered ("tape-strip", tapeStrip);
} // namespace
