#pragma once

// A tape strip over a real prepared processor with four tapes, as the window holds it, and face
// drags made of synthesised mouse events aimed at points of the strip's grid.

#include "ui/UiTestSupport.h"
#include "ui/tapes/GridText.h"
#include "ui/tapes/LoopStrip.h"
#include "ui/tapes/TapeFaceStage.h"

namespace striptest
{
/** The strip's place in a 1200 × 760 window: (12, 80, W - 24, H - 92). */
constexpr int stripWidth = 1176;
constexpr int stripHeight = 668;

/** Four tapes in the first of two rows, a host that plays, and the strip at its window size
    with a clock the test steps. */
struct StripRig
{
    explicit StripRig (const juce::String& arrangement = "0123/----", std::uint32_t tapes = 0xf)
    {
        setTapes (tapes);
        gridtext::setGrid (model().grid, arrangement);
        rig.runBlocks (4);
        strip = std::make_unique<LoopStrip> (rig.processor, clock.environment());
        strip->setBounds (0, 0, stripWidth, stripHeight);
        strip->setVisible (true);
    }

    LooperModel& model() { return rig.processor.getModel(); }
    TapeGrid& grid() { return model().grid; }
    juce::String arrangement() { return gridtext::textOf (grid()); }

    /** Which tapes exist, as adding or removing one leaves the model. */
    void setTapes (std::uint32_t mask)
    {
        model().presentMask.store (mask);
        for (int t = 0; t < numTapes; ++t)
            rig.processor.getTapes()[(std::size_t) t].controls.present.store ((mask & (1u << t)) != 0);
    }

    /** A point of a cell in grid pixels: fx and fy are fractions of the cell's width and height. */
    juce::Point<float> cellPoint (int row, int column, float fx = 0.5f, float fy = 0.5f) const
    {
        const auto s = strip->getScale();
        return { ((float) column + fx) * (float) LoopTape::faceWidth * s, ((float) row + fy) * (float) LoopTape::faceHeight * s };
    }

    /** Where a face's top-left corner is drawn, in grid pixels. */
    juce::Point<float> facePosition (int tape) const
    {
        const auto t = strip->getFace (tape)->getTransform();
        return { t.mat02, t.mat12 };
    }

    /** Where a face belongs in a cell, in grid pixels. */
    juce::Point<float> cellOrigin (int row, int column) const { return cellPoint (row, column, 0.0f, 0.0f); }

    facetest::Rig rig;
    facetest::SteppedClock clock;
    std::unique_ptr<LoopStrip> strip;
};

/** A drag of one face: pressed where it is constructed, then moved and dropped at grid points. */
class FaceDrag
{
public:
    /** A press on the cassette between the reels, clear of the keys and the name. */
    static constexpr juce::Point<float> grabPoint { 149.0f, 60.0f };

    FaceDrag (LoopStrip& stripToUse, int tape) : strip (stripToUse), face (*stripToUse.getFace (tape))
    {
        face.mouseDown (facetest::mouseAt (face, grabPoint, grabPoint));
    }

    void to (juce::Point<float> gridPoint) { face.mouseDrag (event (gridPoint)); }
    void drop (juce::Point<float> gridPoint) { face.mouseUp (event (gridPoint)); }

    LoopTape& getFace() const noexcept { return face; }

private:
    juce::MouseEvent event (juce::Point<float> gridPoint) const
    {
        return facetest::mouseAt (face, face.getLocalPoint (&strip.getGridComponent(), gridPoint), grabPoint, true);
    }

    LoopStrip& strip;
    LoopTape& face;
};
} // namespace striptest
