/*
 * Lays the tape faces out on a scaled grid of cells inside a scrolling viewport, with buttons to
 * add or remove a row or column, and lets a face be dragged to another cell. refresh keeps the
 * strip in step with the model: it rebuilds the faces when the present-tape mask changes and no
 * gesture is running, lays out again when the grid's changeCount moves, and stops the vblank
 * frames once nothing moves. Each entry pairs a face with an eased position and a target cell
 * position. placeTapes sets the targets, animate moves the positions toward them, and apply turns
 * a position into the face's scale-and-translate transform. During a drag, a trial move decides
 * the drop outline; after a second hovering over another tape, the rearranged grid is shown as a
 * preview until the pointer moves on.
 */
#include "ui/tapes/LoopStrip.h"

#include "plugin/KorvalAudioProcessor.h"
#include "ui/look/Palette.h"
#include "ui/widgets/IconButton.h"

#include <cmath>
#include <utility>

using namespace ColourMaths;

namespace
{
constexpr float cellWidth = (float) LoopTape::faceWidth; // a cell is one face, in face units
constexpr float cellHeight = (float) LoopTape::faceHeight;
constexpr int margin = 30;           // left of and above the grid: room for the grid buttons
constexpr int buttonSize = 24;       // each grid button is square
constexpr float slotInset = 25.0f;   // cell edge to cassette slot: 9 of spacing and 16 of slot margin
constexpr float slotWidth = 264.0f;  // face units
constexpr float slotHeight = 202.0f; // face units
constexpr float slotCorner = 12.0f;
constexpr float backdropGrowth = 4.0f; // a group's colour shows this far around the slot
constexpr float backdropCorner = 16.0f;
constexpr float smallestScale = 0.05f;
// These are the lowest scales for each tape size: Fit may shrink as far as smallestScale, while
// Medium and Large stop at 0.6 and 0.8 and scroll instead.
constexpr float sizeFloors[] = { 0.0f, 0.6f, 0.8f }; // Fit, Medium, Large

constexpr int slotFillAlpha = 0x1a;
constexpr int slotOutlineAlpha = 0x1a;
constexpr int groupBackdropAlpha = 0x24;
constexpr int dropOutlineAlpha = 0xcc;
constexpr int refusedOutlineAlpha = 0x59;

constexpr int autoScrollBorder = 40; // pixels from the viewport's edge where a drag scrolls
constexpr int autoScrollSpeed = 12;  // pixels per drag event at most
constexpr int dragRepeatMs = 20;     // a held drag keeps sending events, so scrolling goes on

// A drag must rest this long on a cell over another tape before the rearranged grid is previewed.
constexpr double previewDelayMs = 1000.0;
constexpr double easingSeconds = 0.07;      // a face covers 1 - 1/e of its remaining way in this time
constexpr double longestFrameSeconds = 0.1; // a longer gap between frames counts as this
constexpr float snapDistance = 0.3f;        // pixels: closer than this, a face jumps to its cell

int roundHalfEven (double value)
{
    // std::nearbyint uses the current rounding mode, which by default rounds halves to even: 2.5
    // gives 2 and 3.5 gives 4.
    return (int) std::nearbyint (value);
}
} // namespace

//==============================================================================
void GridButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const float enabled = isEnabled() ? 1.0f : 0.35f;
    const juce::Rectangle<float> r { 1.0f, 1.0f, (float) juce::jmax (getWidth() - 2, 0), (float) juce::jmax (getHeight() - 2, 0) };

    g.setColour (withOpacity (Palette::white, (highlighted ? 0.3f : 0.18f) * enabled));
    g.fillRoundedRectangle (r, 7.0f);
    g.setColour (withOpacity (Palette::ink, 0.18f * enabled));
    g.drawRoundedRectangle (r, 7.0f, 1.0f);
    g.setColour (withOpacity (Palette::white, 0.7f * enabled));
    g.drawRoundedRectangle ({ 2.0f, 2.0f, (float) juce::jmax (getWidth() - 4, 0), (float) juce::jmax (getHeight() - 4, 0) }, 6.0f, 1.0f);

    // The table is indexed by the Kind enumerator, so its order has to follow the enumeration's.
    static constexpr juce::Point<float> directions[] = { { 1.0f, 0.0f }, { -1.0f, 0.0f }, { 0.0f, 1.0f }, { 0.0f, -1.0f } };
    const auto d = directions[(int) kind];
    const juce::Point<float> side { -d.y, d.x };
    const float a = 0.13f * r.getWidth();
    const juce::Point<float> centre { r.getWidth() / 2.0f + 1.0f, r.getHeight() / 2.0f + 1.0f };

    juce::Path chevrons;
    // Two chevrons point along d, with tips 0.1a and 1.9a from the centre, where a is 13 percent
    // of the inner width; each arm reaches 1.6a back and 1.6a sideways.
    for (const float reach : { 0.1f, 1.9f })
    {
        const auto tip = centre + d * (reach * a);
        const auto back = tip - d * (1.6f * a);
        chevrons.startNewSubPath (back + side * (1.6f * a));
        chevrons.lineTo (tip);
        chevrons.lineTo (back - side * (1.6f * a));
    }
    g.setColour (IconButton::colourFor (*this, highlighted, down));
    g.strokePath (chevrons, juce::PathStrokeType (1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

//==============================================================================
LoopStrip::LoopStrip (KorvalAudioProcessor& processorToUse, FaceEnvironment environmentToUse)
    : processor (processorToUse),
      environment (std::move (environmentToUse))
{
    removeColumnButton.setTooltip ("Remove the last column");
    addColumnButton.setTooltip ("Add a column");
    removeRowButton.setTooltip ("Remove the last row");
    addRowButton.setTooltip ("Add a row");

    // Each edit may do nothing at its limit; refresh lays out only when the grid changed.
    const std::pair<GridButton*, bool (*) (TapeGrid&) noexcept> edits[] = {
        { &addColumnButton, addGridColumn }, { &removeColumnButton, removeGridColumn }, { &addRowButton, addGridRow }, { &removeRowButton, removeGridRow }
    };
    for (const auto& [button, edit] : edits)
        button->onClick = [this, edit = edit]
        {
            edit (tapeGrid());
            refresh();
        };
    for (auto* button : { &removeColumnButton, &addColumnButton, &removeRowButton, &addRowButton })
        addAndMakeVisible (*button);

    // false: the viewport shows the grid member but neither owns nor deletes it.
    viewport.setViewedComponent (&grid, false);
    viewport.setScrollBarThickness (8);
    addAndMakeVisible (viewport);

    refresh();
}

LoopStrip::~LoopStrip()
{
    // No frame may run while the strip is taken apart, nor a drag's repeated events go on.
    frameCallback.reset();
    if (drag.draggedTape >= 0)
        juce::Desktop::getInstance().beginDragAutoRepeat (0);
}

TapeGrid& LoopStrip::tapeGrid() const noexcept
{
    return processor.getModel().grid;
}

juce::Component& LoopStrip::getGridComponent() noexcept
{
    return grid;
}

GridButton& LoopStrip::getGridButton (GridButton::Kind kind) noexcept
{
    switch (kind)
    {
        case GridButton::Kind::addColumn:
            return addColumnButton;
        case GridButton::Kind::removeColumn:
            return removeColumnButton;
        case GridButton::Kind::addRow:
            return addRowButton;
        case GridButton::Kind::removeRow:
            return removeRowButton;
    }
    // Reached only for a value outside the four enumerators.
    return addColumnButton;
}

LoopTape* LoopStrip::getFace (int tapeIndex) const noexcept
{
    // A linear scan over the present faces; nullptr when the tape has no face, as when it is not
    // in the present mask.
    for (const auto& entry : entries)
        if (entry.face->getTapeIndex() == tapeIndex)
            return entry.face.get();
    return nullptr;
}

juce::Rectangle<float> LoopStrip::slotBounds (int row, int column) const noexcept
{
    // The result is in grid coordinates: the cell origin plus the 25-unit inset, all times scale;
    // at scale 0.5, the slot of cell (1, 2) starts at x = 0.5 * (2 * cellWidth + 25).
    return { scale * (cellWidth * (float) column + slotInset), scale * (cellHeight * (float) row + slotInset), scale * slotWidth,
             scale * slotHeight };
}

//==============================================================================
void LoopStrip::refresh()
{
    // Faces replaced by the previous rebuild are destroyed only now. A rebuild can run inside a
    // face's own callback, since endTapeDrag calls refresh from onDragEnd, so that face must
    // outlive the call.
    retiredFaces.clear();

    auto& model = processor.getModel();
    if (model.groups.changeCount != lastGroupsRevision)
    {
        lastGroupsRevision = model.groups.changeCount;
        repaint();
    }

    const auto mask = model.presentMask.load();
    // The faces are not rebuilt while a drag or scratch is in progress; lastTapeMask is left as it
    // is, so a later refresh picks up the change once the gesture ends.
    if (! holdsGesture() && (! built || mask != lastTapeMask))
        rebuild (mask);

    if (tapeGrid().changeCount != lastGridCount)
        updateLayout();

    for (auto& entry : entries)
        entry.face->refresh();

    // Never from inside a frame: the frame callback is what goes.
    if (frameCallback != nullptr && ! needsFrames())
        frameCallback.reset();
}

bool LoopStrip::needsFrames() const noexcept
{
    // Frames run for the whole drag, which drives the preview delay, and otherwise only while some
    // face is away from its target.
    if (drag.draggedTape >= 0)
        return true;
    for (const auto& entry : entries)
        if (entry.position != entry.target)
            return true;
    return false;
}

void LoopStrip::startFramesIfNeeded()
{
    if (frameCallback != nullptr || ! needsFrames())
        return;
    // The clock starts now, so the first frame's dt covers only the wait for the first vblank.
    lastFrameMs = environment.nowMs();
    frameCallback = std::make_unique<juce::VBlankAttachment> (this, [this]
                                                              { animate (environment.nowMs()); });
}

bool LoopStrip::holdsGesture() const noexcept
{
    if (drag.draggedTape >= 0)
        return true;
    for (const auto& entry : entries)
        if (entry.face->isDragging() || entry.face->isScratching())
            return true;
    return false;
}

void LoopStrip::rebuild (std::uint32_t mask)
{
    built = true;
    lastTapeMask = mask;
    // Old faces leave the grid at once but are kept alive in retiredFaces until the next refresh.
    for (auto& entry : entries)
    {
        grid.removeChildComponent (entry.face.get());
        retiredFaces.push_back (std::move (entry.face));
    }
    entries.clear();

    for (int tape = 0; tape < numTapes; ++tape)
    {
        if ((mask & (1u << tape)) == 0)
            continue;
        auto face = std::make_unique<LoopTape> (processor, tape, environment);
        face->onSettingsClicked = [this] (int index)
        {
            if (onOpenTapeSettings)
                onOpenTapeSettings (index);
        };
        face->onDragStart = [this] (LoopTape& f, const juce::MouseEvent& e)
        { beginTapeDrag (f, e); };
        face->onDrag = [this] (LoopTape& f, const juce::MouseEvent& e)
        { dragTape (f, e); };
        face->onDragEnd = [this] (LoopTape& f, const juce::MouseEvent& e)
        { endTapeDrag (f, e); };
        // The selection is set only when it differs, so an unchanged face is not told again.
        if (face->isSelected() != (tape == selectedTape))
            face->setSelected (tape == selectedTape);
        // The face keeps its unscaled size; the transform set in apply scales and places it.
        face->setBounds (0, 0, LoopTape::faceWidth, LoopTape::faceHeight);
        // The face is added hidden; apply makes it visible only if its tape has a cell.
        grid.addChildComponent (*face);
        entries.push_back ({ std::move (face), {}, {}, false });
    }

    updateLayout();

    // New faces stand in their cells at once.
    for (auto& entry : entries)
    {
        entry.position = entry.target;
        apply (entry);
    }
}

void LoopStrip::resized()
{
    updateLayout();
}

void LoopStrip::updateLayout()
{
    const auto& tapes = tapeGrid();
    lastGridCount = tapes.changeCount;

    const int a = juce::jmax (getWidth() - margin, 0);
    const int b = juce::jmax (getHeight() - margin, 0);
    const int columns = juce::jmax (1, (int) tapes.columns);
    const int rows = juce::jmax (1, (int) tapes.rows);
    // The fit scale is the largest that shows every column and row inside the viewport, never
    // above 1. For example, room for 2 cells across with 4 columns gives 0.5; Medium's floor of
    // 0.6 then wins, so the grid outgrows the viewport and scrolls.
    const auto fit = juce::jmin (1.0f, (float) a / (cellWidth * (float) columns), (float) b / (cellHeight * (float) rows));
    scale = juce::jmax (sizeFloors[juce::jlimit (0, 2, tapeSize)], juce::jmax (smallestScale, fit));

    viewport.setBounds (margin, margin, a, b);
    // The grid component's size is the scaled cell area, rounded half to even.
    grid.setSize (roundHalfEven (cellWidth * (double) columns * scale), roundHalfEven (cellHeight * (double) rows * scale));

    // The row buttons stack down the left margin. The column buttons sit along the top, starting
    // over the first slot: at scale 1 the remove button is at x = 25 + 30 = 55.
    removeRowButton.setBounds (0, 0, buttonSize, buttonSize);
    addRowButton.setBounds (0, margin, buttonSize, buttonSize);
    const int x0 = roundHalfEven ((double) scale * slotInset + margin);
    removeColumnButton.setBounds (x0, 0, buttonSize, buttonSize);
    addColumnButton.setBounds (x0 + margin, 0, buttonSize, buttonSize);

    addColumnButton.setEnabled (true);
    addRowButton.setEnabled (true);
    removeColumnButton.setEnabled (canRemoveGridColumn (tapes));
    removeRowButton.setEnabled (canRemoveGridRow (tapes));

    placeTapes();
    repaint();
}

void LoopStrip::placeTapes()
{
    // Once the preview is applied, the faces stand where the trial move would put them, not where
    // the model has them.
    const auto& shown = drag.previewApplied ? drag.preview : tapeGrid();
    const bool onScreen = getPeer() != nullptr;
    for (auto& entry : entries)
    {
        const int tape = entry.face->getTapeIndex();
        const bool dragged = tape == drag.draggedTape;
        const auto cell = findTapeInGrid (shown, tape);
        // A tape without a cell is hidden and keeps its last target. The dragged face stays shown
        // and its target is left alone, because it follows the pointer.
        entry.visible = cell.has_value() || dragged;
        if (cell.has_value() && ! dragged)
            entry.target = { cellWidth * scale * (float) cell->column, cellHeight * scale * (float) cell->row };
        // While the window is being built the faces have nowhere to ease from.
        if (! onScreen && ! dragged)
            entry.position = entry.target;
        apply (entry);
    }
    startFramesIfNeeded();
}

void LoopStrip::apply (Entry& entry)
{
    entry.face->setVisible (entry.visible);
    entry.face->setTransform (faceTransform (entry.position));
}

juce::AffineTransform LoopStrip::faceTransform (juce::Point<float> position) const noexcept
{
    // Scale first, then translate: the face's own coordinates are face units, and position is its
    // top-left in grid pixels.
    return juce::AffineTransform::scale (scale).translated (position);
}

std::optional<juce::Rectangle<int>> LoopStrip::faceBoundsAtRest (int tapeIndex) const
{
    for (const auto& entry : entries)
        if (entry.face->getTapeIndex() == tapeIndex)
            return getLocalArea (&grid, entry.face->getBounds().transformedBy (faceTransform (entry.target)));
    return std::nullopt;
}

//==============================================================================
void LoopStrip::resetDrag()
{
    drag = {};
}

void LoopStrip::beginTapeDrag (LoopTape& face, const juce::MouseEvent& e)
{
    resetDrag();
    drag.draggedTape = face.getTapeIndex();
    // mouseDownPosition is in the face's own unscaled units, hence the multiplication by scale in
    // dragTape.
    drag.grabOffset = e.mouseDownPosition;
    drag.hoverSinceMs = environment.nowMs();
    // The face is brought to the front so it draws over the faces it passes.
    face.toFront (false);
    // Repeated drag events keep viewport.autoScroll going while the pointer rests near an edge.
    juce::Desktop::getInstance().beginDragAutoRepeat (dragRepeatMs);
    startFramesIfNeeded();
}

void LoopStrip::dragTape (LoopTape& face, const juce::MouseEvent& e)
{
    const int tape = face.getTapeIndex();
    if (tape != drag.draggedTape)
        return;

    const auto inViewport = e.getEventRelativeTo (&viewport).position.roundToInt();
    viewport.autoScroll (inViewport.x, inViewport.y, autoScrollBorder, autoScrollSpeed);

    // The face follows the pointer, held where it was grabbed.
    const auto p = e.getEventRelativeTo (&grid).position;
    for (auto& entry : entries)
        if (entry.face.get() == &face)
        {
            entry.position = p - drag.grabOffset * scale;
            apply (entry);
        }

    const auto& tapes = tapeGrid();
    bool valid = false;
    int row = 0, column = 0;
    auto mode = GridMoveMode::ripple;
    // Negative coordinates are outside the grid, and the int cast would turn -0.5 into 0, so they
    // are excluded first.
    if (p.x >= 0.0f && p.y >= 0.0f)
    {
        const auto across = p.x / (cellWidth * scale);
        row = (int) (p.y / (cellHeight * scale));
        column = (int) across;
        valid = isCellInUse (tapes, row, column);
        // The right half of an occupied cell means insert, anything else means ripple; for
        // example, across = 1.7 is column 1 and 0.7 past its left edge, so it means insert.
        if (valid && tapes.cell (row, column) >= 0 && across - (float) column >= 0.5f)
            mode = GridMoveMode::insert;
    }

    // Returning while nothing changed leaves hoverSinceMs alone, so the preview delay counts from
    // the last hover change.
    if (valid == drag.hoverValid && row == drag.hoverRow && column == drag.hoverColumn && mode == drag.insertMode)
        return;

    drag.hoverValid = valid;
    drag.hoverRow = row;
    drag.hoverColumn = column;
    drag.insertMode = mode;
    drag.hoverSinceMs = environment.nowMs();

    // The move is tried on a copy; the model changes only on the drop.
    auto trial = tapes;
    drag.previewValid = valid && moveTapeInGrid (trial, tape, row, column, mode);
    // An insert shifts the occupant left, so the tape goes after it; without room on the left
    // the insert ripples and the tape goes before it, as on the left half. The bar shows which.
    const auto occupant = valid ? tapes.cell (row, column) : -1;
    drag.landsAfterOccupant = drag.previewValid && occupant >= 0 && column > 0 && trial.cell (row, column - 1) == occupant;

    // A new hover withdraws any applied preview, so the faces ease back to the model's cells until
    // the delay passes again.
    if (drag.previewApplied)
    {
        drag.previewApplied = false;
        placeTapes();
    }
    repaint();
}

void LoopStrip::endTapeDrag (LoopTape& face, const juce::MouseEvent& e)
{
    // Auto-repeat stops first; the last dragTape call updates the hover for the release point.
    juce::Desktop::getInstance().beginDragAutoRepeat (0);
    dragTape (face, e);

    // The drop does what the outline promised: the same move the trial ran, now on the model.
    if (drag.draggedTape == face.getTapeIndex() && drag.hoverValid && drag.previewValid)
        moveTapeInGrid (tapeGrid(), drag.draggedTape, drag.hoverRow, drag.hoverColumn, drag.insertMode);

    resetDrag();
    // refresh may rebuild the faces now that no drag holds them. placeTapes then gives the dropped
    // face its cell as target, and it eases there from where it was let go.
    refresh();
    placeTapes();
    repaint();
}

bool LoopStrip::hoversAnotherTape() const noexcept
{
    const auto& tapes = tapeGrid();
    // The result is false off the used cells, over an empty cell, and over the dragged tape's own
    // cell.
    if (! isCellInUse (tapes, drag.hoverRow, drag.hoverColumn))
        return false;
    const auto occupant = tapes.cell (drag.hoverRow, drag.hoverColumn);
    return occupant >= 0 && occupant != drag.draggedTape;
}

//==============================================================================
void LoopStrip::animate (double nowMs)
{
    const auto dt = nowMs - lastFrameMs;
    lastFrameMs = nowMs;

    // The preview is applied once per hover: after a full second on a valid move over another
    // tape, the move runs on a copy of the model's grid.
    if (drag.draggedTape >= 0 && drag.hoverValid && drag.previewValid && ! drag.previewApplied
        && nowMs - drag.hoverSinceMs >= previewDelayMs && hoversAnotherTape())
    {
        drag.preview = tapeGrid();
        moveTapeInGrid (drag.preview, drag.draggedTape, drag.hoverRow, drag.hoverColumn, drag.insertMode);
        drag.previewApplied = true;
        placeTapes();
        repaint();
    }

    // k is the share of the way left after this frame. At 60 Hz dt is about 16.7 ms, so k = exp
    // (-0.0167 / 0.07) ≈ 0.79 and a face covers 21 percent of its remaining way; gaps longer than
    // 100 ms count as 100 ms, giving k ≈ 0.24.
    const auto k = (float) std::exp (-juce::jlimit (0.0, longestFrameSeconds, dt / 1000.0) / easingSeconds);
    for (auto& entry : entries)
    {
        if (entry.face->getTapeIndex() == drag.draggedTape)
            continue;
        const auto way = entry.target - entry.position;
        if (way.isOrigin())
            continue;
        // Within 0.3 px the face snaps, so its position reaches the target exactly and needsFrames
        // can turn false.
        if (way.getDistanceFromOrigin() < snapDistance)
            entry.position = entry.target;
        else
            entry.position += way * (1.0f - k);
        apply (entry);
    }
}

//==============================================================================
void LoopStrip::scrollToTape (int tapeIndex)
{
    const auto cell = findTapeInGrid (tapeGrid(), tapeIndex);
    if (! cell.has_value())
        return;

    const auto s = (double) scale;
    const auto left = (int) std::floor (cellWidth * s * cell->column);
    const auto right = (int) std::ceil (cellWidth * s * (cell->column + 1));
    const auto top = (int) std::floor (cellHeight * s * cell->row);
    const auto bottom = (int) std::ceil (cellHeight * s * (cell->row + 1));

    // This is the least scroll that shows the cell: the right and bottom edges are brought in
    // first, then the left and top edges win, so a cell larger than the view shows from its
    // top-left.
    const auto x = juce::jmin (juce::jmax (viewport.getViewPositionX(), right - viewport.getViewWidth()), left);
    const auto y = juce::jmin (juce::jmax (viewport.getViewPositionY(), bottom - viewport.getViewHeight()), top);
    viewport.setViewPosition (x, y);
}

void LoopStrip::setTapeSize (int size)
{
    tapeSize = juce::jlimit (0, 2, size);
    updateLayout();
}

void LoopStrip::setSelectedTape (int tapeIndex)
{
    selectedTape = tapeIndex;
    for (auto& entry : entries)
    {
        const bool selected = entry.face->getTapeIndex() == selectedTape;
        if (entry.face->isSelected() != selected)
            entry.face->setSelected (selected);
    }
}

//==============================================================================
void LoopStrip::Grid::paint (juce::Graphics& g)
{
    const auto& tapes = strip.tapeGrid();
    const auto& groups = strip.processor.getModel().groups.groups;
    const auto s = strip.scale;

    // Under a face's cassette nothing of the grid shows: a face turning there repaints its reels
    // many times a second, and the grid draws nothing for it.
    juce::Graphics::ScopedSaveState saved (g);
    // getLargestIntegerWithin keeps each excluded rectangle inside the opaque area, so no pixel at
    // its edge is left unpainted.
    const auto opaque = LoopTape::opaqueArea();
    for (const auto& entry : strip.entries)
        if (entry.face->isVisible() && ! opaque.isEmpty())
            g.excludeClipRegion (opaque.transformedBy (entry.face->getTransform()).getLargestIntegerWithin());

    for (int row = 0; row < tapes.rows; ++row)
        for (int column = 0; column < tapes.columns; ++column)
        {
            if (! isCellInUse (tapes, row, column))
                continue;
            // A turning face repaints a small part of its cell: the other cells draw nothing.
            const auto slot = strip.slotBounds (row, column);
            // The slot is grown by the backdrop and one more unit, so a group's colour around the
            // slot is repainted even when only its edge is dirty.
            if (! g.clipRegionIntersects (slot.expanded ((backdropGrowth + 1.0f) * s).getSmallestIntegerContainer()))
                continue;
            g.setColour (withAlphaByte (Palette::white, slotFillAlpha));
            g.fillRoundedRectangle (slot, slotCorner * s);

            const auto tape = tapes.cell (row, column);
            // Only the first group in list order that holds the tape colours the backdrop, the
            // same rule groupHolding uses in TemplateEdits.
            if (tape >= 0 && tape < numTapes)
                for (const auto& group : groups)
                    if ((group.tapes & (1u << tape)) != 0)
                    {
                        g.setColour (withAlphaByte (juce::Colour (tapePalette[(std::size_t) juce::jlimit (0, 11, (int) group.colour)]), groupBackdropAlpha));
                        g.fillRoundedRectangle (slot.expanded (backdropGrowth * s), backdropCorner * s);
                        break;
                    }

            g.setColour (withAlphaByte (Palette::ink, slotOutlineAlpha));
            g.drawRoundedRectangle (slot, slotCorner * s, 1.0f);
        }

    const auto& drag = strip.drag;
    if (drag.draggedTape >= 0 && drag.hoverValid)
    {
        // The hovered cell's outline is accent when the drop would succeed and faint ink when the
        // move is refused.
        g.setColour (drag.previewValid ? withAlphaByte (Palette::accent, dropOutlineAlpha) : withAlphaByte (Palette::ink, refusedOutlineAlpha));
        g.drawRoundedRectangle (strip.slotBounds (drag.hoverRow, drag.hoverColumn), slotCorner * s, 2.0f);
    }
}

void LoopStrip::Grid::paintOverChildren (juce::Graphics& g)
{
    // Where the tape would go between two others; once the preview shows the result, no bar.
    const auto& drag = strip.drag;
    if (drag.draggedTape < 0 || ! drag.hoverValid || ! drag.previewValid || drag.previewApplied || ! strip.hoversAnotherTape())
        return;

    const auto slot = strip.slotBounds (drag.hoverRow, drag.hoverColumn);
    // When the tape lands after the occupant, the bar sits on the slot's right edge; otherwise it
    // sits just left of the left edge. It is 4 px wide and stops 6 px short of the slot's top and
    // bottom.
    const auto x = drag.landsAfterOccupant ? slot.getRight() - 1.0f : slot.getX() - 3.0f;
    g.setColour (Palette::accent);
    g.fillRoundedRectangle ({ x, slot.getY() + 6.0f, 4.0f, slot.getHeight() - 12.0f }, 2.0f);
}
