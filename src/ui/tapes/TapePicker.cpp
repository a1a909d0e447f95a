/*
 * Shows the model's tape grid as clickable cells and keeps a bit mask of selected tape indices.
 * Clicks on the Grid go through toggleAt, which flips one bit, redraws and hands the whole mask to
 * onPick. refresh builds a text key from everything the cells show and repaints only when it
 * differs from the one stored on the Grid. Done and Close both call onClose asynchronously.
 */
#include "ui/tapes/TapePicker.h"

#include "plugin/KorvalAudioProcessor.h"
#include "ui/look/Palette.h"

#include <algorithm>

namespace
{
constexpr int inset = 56; // the glass panel's margin and the 16 px inside it
constexpr int titleHeight = 28;
constexpr int closeSize = 28;
constexpr int titleGap = 4;
constexpr int hintHeight = 22;
constexpr int hintGap = 8;
constexpr int bottomRowHeight = 28;
constexpr int doneWidth = 84;
constexpr int gridGap = 10; // above the bottom row

constexpr float cellGap = 8.0f;
constexpr float tallestCell = 72.0f;
constexpr float cellCorner = 6.0f;
constexpr float outlineThickness = 2.0f;
constexpr float dashThickness = 1.2f;
constexpr float dashLength = 5.0f;
constexpr float dashGap = 4.0f;
constexpr int textLeft = 8;
constexpr int textTop = 6;
constexpr int numberHeight = 14;
constexpr float numberFontHeight = 11.0f;
constexpr float nameFontHeight = 13.0f;
constexpr int emptyCellAlpha = 0x0d;
constexpr int fillAlpha = 0x38;
constexpr int dashAlpha = 0x8c;

constexpr float titlePointHeight = 17.0f;
constexpr float textPointHeight = 13.0f;
// One bit for each tape index; with 8 tapes it is 0xff, so selection bits above the tape count
// never reach the summary.
constexpr std::uint32_t tapeBits = (1u << numTapes) - 1;
} // namespace

TapePicker::TapePicker (KorvalAudioProcessor& processorToUse, const juce::String& title, std::uint32_t selectedMask)
    : processor (processorToUse), selected (selectedMask)
{
    titleLabel.setText (title, juce::dontSendNotification);
    titleLabel.setFont (juce::FontOptions().withPointHeight (titlePointHeight).withStyle ("Bold"));
    for (auto* label : { &summaryLabel, &hintLabel })
    {
        label->setFont (juce::FontOptions().withPointHeight (textPointHeight).withStyle ("Regular"));
        label->setColour (juce::Label::textColourId, Palette::textMuted);
    }

    // The style is a component property, so the button is repainted for it to show.
    doneButton.getProperties().set (StyleProperty::buttonStyle(), (int) ButtonStyle::primary);
    doneButton.repaint();
    closeButton.icon = (int) Icon::close;
    closeButton.setTooltip ("Close");
    const auto close = [this]
    {
        // Deferred so that onClose, which the window uses to delete the picker, runs after the
        // click handler has returned; the weak reference drops the call if the picker is already
        // gone.
        juce::MessageManager::callAsync ([picker = juce::WeakReference<TapePicker> (this)]
                                         {
                                             if (picker != nullptr && picker->onClose != nullptr)
                                                 picker->onClose(); });
    };
    doneButton.onClick = close;
    closeButton.onClick = close;

    for (auto* child : std::initializer_list<juce::Component*> { &titleLabel, &summaryLabel, &hintLabel, &closeButton, &doneButton, &grid })
        addAndMakeVisible (child);
    updateSummary();
}

void TapePicker::updateSummary()
{
    // Counts only tapes both selected and present: selected 0b1011 with present 0b0011 gives 2, "2
    // tapes selected"; a selected tape that was removed stays in the mask but is not counted.
    const auto count = juce::countNumberOfBits (selected & processor.getModel().presentMask.load() & tapeBits);
    summaryLabel.setText (count == 0 ? juce::String ("No tapes selected")
                                     : juce::String (count) + (count == 1 ? " tape selected" : " tapes selected"),
                          juce::dontSendNotification);
    hintLabel.setText ("Click a tape to select it" + (note.isEmpty() ? juce::String() : ". " + note), juce::dontSendNotification);
}

void TapePicker::refresh()
{
    const auto& model = processor.getModel();
    const auto present = model.presentMask.load();
    // The key holds the grid's changeCount, the present and selected masks, and each present
    // tape's name and tint, so a move, a removal, a rename or a new tint each change it.
    auto key = juce::String (model.grid.changeCount) + "/" + juce::String (present) + "/" + juce::String (selected);
    for (int tape = 0; tape < numTapes; ++tape)
        if ((present & (1u << tape)) != 0)
        {
            key << "/" << processor.tapeDisplayName (tape);
            if (colourOf != nullptr)
                key << juce::String::toHexString ((int) colourOf (tape).getARGB());
        }

    if (key == grid.refreshKey)
        return;
    grid.refreshKey = key;
    updateSummary();
    grid.repaint();
}

void TapePicker::resized()
{
    GlassPanel::resized();

    // Every height is clamped to what is left, so a small panel squeezes the grid first: at 200 px
    // high the inner height is 88, title 28, gap 4, hint 22 and gap 8 leave 26, the bottom row
    // takes all 26 and the grid gets 0.
    const auto width = std::max (getWidth() - 2 * inset, 0);
    const auto height = std::max (getHeight() - 2 * inset, 0);

    const auto close = std::min (width, closeSize);
    const auto title = std::min (height, titleHeight);
    closeButton.setBounds (inset + width - close, inset, close, title);
    titleLabel.setBounds (inset, inset, width - close, title);

    auto rest = height - title;
    const auto gap1 = std::min (rest, titleGap);
    rest -= gap1;
    const auto hint = std::min (rest, hintHeight);
    hintLabel.setBounds (inset, inset + title + gap1, width, hint);
    rest -= hint;
    const auto gap2 = std::min (rest, hintGap);
    rest -= gap2;

    const auto bottom = std::min (rest, bottomRowHeight);
    const auto bottomY = inset + height - bottom;
    const auto done = std::min (width, doneWidth);
    doneButton.setBounds (inset + width - done, bottomY, done, bottom);
    summaryLabel.setBounds (inset, bottomY, width - done, bottom);

    rest -= bottom;
    // The grid takes what remains between the hint and the bottom row, less up to 10 px above the
    // bottom row.
    grid.setBounds (inset, inset + title + gap1 + hint + gap2, width, rest - std::min (rest, gridGap));
}

int TapePicker::presentTapeAt (int row, int column) const noexcept
{
    const auto& model = processor.getModel();
    const auto& cells = model.grid;
    // Cells outside the rows and columns in use count as empty even if they hold a value.
    if (row < 0 || column < 0 || row >= cells.rows || column >= cells.columns)
        return -1;
    const auto tape = cells.cell (row, column);
    // A negative value, an index past the tape count, or a tape whose present bit is clear all
    // read as no tape.
    if (tape < 0 || tape >= numTapes || (model.presentMask.load() & (1u << tape)) == 0)
        return -1;
    return tape;
}

void TapePicker::toggleAt (juce::Point<float> position)
{
    const auto& cells = processor.getModel().grid;
    for (int row = 0; row < cells.rows; ++row)
        for (int column = 0; column < cells.columns; ++column)
            if (grid.cellBounds (row, column).contains (position))
            {
                // The grid may have changed since it was painted: look again at what is there now.
                const auto tape = presentTapeAt (row, column);
                if (tape < 0)
                    return;
                // XOR flips just this tape's bit; the others stay as they are.
                selected ^= 1u << tape;
                updateSummary();
                grid.repaint();
                // Called with the whole mask, not the one tape that changed.
                if (onPick != nullptr)
                    onPick (selected);
                return;
            }
}

//==============================================================================
juce::Rectangle<float> TapePicker::Grid::cellBounds (int row, int column) const
{
    const auto& cells = picker.processor.getModel().grid;
    // A grid with no rows or columns has no cells, and an empty rectangle contains no click.
    if (cells.rows < 1 || cells.columns < 1)
        return {};
    // Columns share the width equally after the gaps: 400 px over 4 columns gives (400 - 24) / 4 =
    // 94 px each.
    const auto width = ((float) getWidth() - (float) (cells.columns - 1) * cellGap) / (float) cells.columns;
    // Rows are capped at 72 px, so a tall picker leaves space below the cells rather than
    // stretching them: 300 px over 2 rows would give 146 px, and gets 72.
    const auto height = std::min (((float) getHeight() - (float) (cells.rows - 1) * cellGap) / (float) cells.rows, tallestCell);
    return { (float) column * (width + cellGap), (float) row * (height + cellGap), width, height };
}

void TapePicker::Grid::paint (juce::Graphics& g)
{
    const auto& cells = picker.processor.getModel().grid;
    auto& router = picker.processor.getActionRouter();

    for (int row = 0; row < cells.rows; ++row)
        for (int column = 0; column < cells.columns; ++column)
        {
            const auto cell = cellBounds (row, column);
            // Drawn 1 px inside the cell so that 2 px outlines stay within it.
            const juce::Rectangle<float> area { cell.getX() + 1.0f, cell.getY() + 1.0f, std::max (cell.getWidth() - 2.0f, 0.0f),
                                                std::max (cell.getHeight() - 2.0f, 0.0f) };
            const auto tape = picker.presentTapeAt (row, column);
            if (tape < 0)
            {
                g.setColour (ColourMaths::withAlphaByte (Palette::ink, emptyCellAlpha));
                g.fillRoundedRectangle (area, cellCorner);
                continue;
            }

            if (picker.colourOf != nullptr)
                if (const auto tint = picker.colourOf (tape); tint.getAlpha() != 0)
                {
                    g.setColour (ColourMaths::withAlphaByte (tint, fillAlpha));
                    g.fillRoundedRectangle (area, cellCorner);
                }

            const auto isSelected = (picker.selected & (1u << tape)) != 0;
            if (isSelected)
            {
                // The accent fill goes over any tint, and the solid outline marks the cell as
                // selected.
                g.setColour (ColourMaths::withAlphaByte (Palette::accent, fillAlpha));
                g.fillRoundedRectangle (area, cellCorner);
                g.setColour (Palette::accent);
                g.drawRoundedRectangle (area, cellCorner, outlineThickness);
            }
            else
            {
                juce::Path outline;
                outline.addRoundedRectangle (area, cellCorner);
                const float dashes[] { dashLength, dashGap };
                // The dashed stroke replaces the outline path with the dashes' shape, which is
                // then filled rather than stroked.
                juce::PathStrokeType (dashThickness).createDashedStroke (outline, outline, dashes, 2);
                g.setColour (ColourMaths::withAlphaByte (Palette::ink, dashAlpha));
                g.fillPath (outline);
            }

            const auto box = area.toNearestInt();
            const auto textWidth = std::max (box.getWidth() - 2 * textLeft, 0);
            const auto textHeight = std::max (box.getHeight() - 2 * textTop, 0);
            // The number line takes at most 14 px; the name gets the rest of the text area,
            // centred vertically.
            const auto number = std::min (textHeight, numberHeight);
            g.setColour (isSelected ? Palette::accent : Palette::textMuted);
            g.setFont (juce::FontOptions (numberFontHeight).withStyle ("Bold"));
            // The number shown is the one the action router gives for the tape, not its index.
            g.drawText (juce::String (router.tapeNumberOf (tape)), box.getX() + textLeft, box.getY() + textTop, textWidth, number,
                        juce::Justification::topLeft, true);

            g.setColour (Palette::text);
            g.setFont (juce::FontOptions (nameFontHeight).withStyle ("Bold"));
            g.drawText (picker.processor.tapeDisplayName (tape), box.getX() + textLeft, box.getY() + textTop + number, textWidth,
                        textHeight - number, juce::Justification::centredLeft, true);
        }
}

void TapePicker::Grid::mouseDown (const juce::MouseEvent& event)
{
    // The position is in the Grid's coordinates, the same ones cellBounds uses.
    picker.toggleAt (event.position);
}
