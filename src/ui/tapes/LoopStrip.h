#pragma once

#include "ui/tapes/FaceEnvironment.h"
#include "ui/tapes/LoopTape.h"
#include "ui/tapes/TapeGridEdits.h"
#include "ui/widgets/MouseOnly.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class KorvalAudioProcessor;

/** One of the strip's four small buttons that add or remove the last row or column of the grid:
    a frosted square with two chevrons pointing the way the grid grows or shrinks. */
class GridButton final : public juce::Button // a juce::Button is its own tooltip client
{
public:
    enum class Kind
    {
        addColumn = 0,    // chevrons right
        removeColumn = 1, // left
        addRow = 2,       // down
        removeRow = 3     // up
    };

    GridButton (const juce::String& name, Kind kindToUse) : juce::Button (name), kind (kindToUse) { actOnMouseOnly (*this); }

    const Kind kind;

protected:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GridButton)
};

/** The window's tape area: the grid of cells with one tape face per present tape in its cell,
    scaled to fit the area (or held at a minimum size and scrolled), and the four grid buttons.

    A tape's cell is its number for the command layer, OSC and MIDI. Dragging a face onto another
    cell outlines the drop cell (grey when the move cannot be done), shows an insertion bar where
    the tape would go between two others, and after a second of hovering lets the other faces
    slide to where the drop would put them; the drop commits exactly that move on the model's
    grid. Faces ease to their cells once per display frame; near the viewport's edge a held drag
    keeps scrolling.

    The window calls refresh once per tick: it rebuilds the faces only when the set of present
    tapes changed (never during a drag or a scratch, which a rebuild would cut off), lays them out
    only when the grid's change counter or the size changed, and otherwise only polls the faces.

    Message thread only. */
class LoopStrip final : public juce::Component
{
public:
    /** One face per present tape; the environment gives the strip and its faces their time. */
    explicit LoopStrip (KorvalAudioProcessor& processor, FaceEnvironment environment = FaceEnvironment::system());
    ~LoopStrip() override;

    /** Called with a tape index when that face's caret is clicked. */
    std::function<void (int)> onOpenTapeSettings;

    /** The per-tick poll: group colours, the set of tapes, the grid's layout and every face. */
    void refresh();

    /** Works out the scale and places the viewport, the grid, the buttons and the faces. */
    void updateLayout();

    /** Scrolls the least that shows the tape's whole cell (its top-left corner when the cell is
        larger than the view); nothing for a tape that is not on the grid. */
    void scrollToTape (int tapeIndex);

    /** The faces' size: 0 Fit (the grid fits the area, down to 5 % of natural size), 1 Medium
        and 2 Large (at least 60 % or 80 %, scrolling when larger than the area). Lays out again. */
    void setTapeSize (int size);
    [[nodiscard]] int getTapeSize() const noexcept { return tapeSize; }

    /** The tape whose settings panel is open (-1 none): its face shows the outline and the caret
        turned. */
    void setSelectedTape (int tapeIndex);
    [[nodiscard]] int getSelectedTape() const noexcept { return selectedTape; }

    /** One display frame at nowMs (shared time base): applies the drop preview once the hover
        has rested for a second, and eases the faces towards their cells. The vertical blank
        calls it while a face eases or a drag goes on, and not while the strip rests. */
    void animate (double nowMs);

    /** Face units to pixels. */
    [[nodiscard]] float getScale() const noexcept { return scale; }
    /** The face of a tape index; null when the tape has none. */
    [[nodiscard]] LoopTape* getFace (int tapeIndex) const noexcept;
    /** Where a tape's face stands once it has eased into its place on the grid, in the strip's
        coordinates (a face still slides there for a moment after the grid or the size changed);
        nothing when the tape has no face. */
    [[nodiscard]] std::optional<juce::Rectangle<int>> faceBoundsAtRest (int tapeIndex) const;
    /** The tape whose face is being dragged, -1 none. */
    [[nodiscard]] int getDraggedTape() const noexcept { return drag.draggedTape; }
    /** Whether the strip takes the display's frames now: only while a face eases or a drag goes
        on; the window's refresh lets them go once all rests. */
    [[nodiscard]] bool takesFrames() const noexcept { return frameCallback != nullptr; }
    /** Whether the faces show where the drop would put them instead of where they stand. */
    [[nodiscard]] bool isPreviewApplied() const noexcept { return drag.previewApplied; }
    [[nodiscard]] juce::Viewport& getViewport() noexcept { return viewport; }
    [[nodiscard]] juce::Component& getGridComponent() noexcept;
    [[nodiscard]] GridButton& getGridButton (GridButton::Kind kind) noexcept;

    /** A cell's slot, the rounded area where a cassette sits, in grid pixels. */
    [[nodiscard]] juce::Rectangle<float> slotBounds (int row, int column) const noexcept;

    void resized() override;

private:
    class Grid final : public juce::Component
    {
    public:
        explicit Grid (LoopStrip& owner) : strip (owner) {}
        void paint (juce::Graphics& g) override;
        void paintOverChildren (juce::Graphics& g) override;

    private:
        LoopStrip& strip;
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Grid)
    };

    struct Entry
    {
        std::unique_ptr<LoopTape> face;
        juce::Point<float> position; // top-left corner as drawn, grid pixels
        juce::Point<float> target;   // where it belongs
        bool visible = false;
    };

    [[nodiscard]] TapeGrid& tapeGrid() const noexcept;
    void rebuild (std::uint32_t mask);
    void placeTapes();
    void apply (Entry& entry);
    /** A face's transform in the grid with its top-left corner at a position. */
    [[nodiscard]] juce::AffineTransform faceTransform (juce::Point<float> position) const noexcept;
    [[nodiscard]] bool holdsGesture() const noexcept;
    /** Whether a face eases towards its cell or a drag goes on: only then does the strip take
        the display's frames, so a resting window is not woken at the display's rate. */
    [[nodiscard]] bool needsFrames() const noexcept;
    void startFramesIfNeeded();
    /** Whether the hovered cell is in use and holds a tape other than the dragged one. */
    [[nodiscard]] bool hoversAnotherTape() const noexcept;
    void resetDrag();

    void beginTapeDrag (LoopTape& face, const juce::MouseEvent& e);
    void dragTape (LoopTape& face, const juce::MouseEvent& e);
    void endTapeDrag (LoopTape& face, const juce::MouseEvent& e);

    KorvalAudioProcessor& processor;
    const FaceEnvironment environment;
    std::vector<Entry> entries; // in tape-index order
    /** Faces a rebuild took away while one of them may still be inside its own mouse callback;
        deleted on the next refresh. */
    std::vector<std::unique_ptr<LoopTape>> retiredFaces;

    GridButton removeColumnButton { "Remove column", GridButton::Kind::removeColumn };
    GridButton addColumnButton { "Add column", GridButton::Kind::addColumn };
    GridButton removeRowButton { "Remove row", GridButton::Kind::removeRow };
    GridButton addRowButton { "Add row", GridButton::Kind::addRow };
    Grid grid { *this };
    juce::Viewport viewport;

    std::uint32_t lastTapeMask = 0;
    int lastGridCount = 0;
    int lastGroupsRevision = -1;
    bool built = false;
    int selectedTape = -1;
    float scale = 1.0f;
    int tapeSize = 0;

    // The drag; resetDrag restores all of it.
    struct DragState
    {
        int draggedTape = -1;
        juce::Point<float> grabOffset; // face units
        bool hoverValid = false;       // the pointer is over a cell in use
        bool previewValid = false;     // a drop there would succeed
        int hoverRow = 0, hoverColumn = 0;
        GridMoveMode insertMode = GridMoveMode::ripple;
        bool landsAfterOccupant = false; // the drop puts the tape after the hovered cell's tape
        double hoverSinceMs = 0.0;       // when the hovered cell or mode last changed
        bool previewApplied = false;
        TapeGrid preview; // the arrangement the drop would give; empty, 2 × 4, until then
    };
    DragState drag;

    std::unique_ptr<juce::VBlankAttachment> frameCallback; // only while needsFrames()
    double lastFrameMs = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoopStrip)
};
