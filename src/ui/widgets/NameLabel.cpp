#include "ui/widgets/NameLabel.h"

#include "plugin/KorvalAudioProcessor.h"
#include "ui/look/Palette.h"

#include <cmath>
#include <utility>

namespace
{
constexpr float minimumTextScale = 0.8f;
constexpr float pencilSize = 0.8f;    // of the font height, at most the text area's height
constexpr float pencilSpacing = 6.0f; // room the pencil keeps beside the text, plus its size
constexpr float pencilGap = 5.0f;     // between the text and the pencil

bool isTapeIndex (int tapeIndex)
{
    return tapeIndex >= 0 && tapeIndex < numTapes;
}
} // namespace

NameLabel::NameLabel (KorvalAudioProcessor& processorToUse, int tapeToShow, float fontHeight)
    : processor (processorToUse), tapeIndex (tapeToShow)
{
    setFont (juce::FontOptions (fontHeight).withStyle ("Bold"));
    setColour (juce::Label::textColourId, Palette::ink);
    setColour (juce::Label::backgroundWhenEditingColourId, ColourMaths::withAlphaByte (Palette::paper, 0xd9));
    setColour (juce::Label::textWhenEditingColourId, Palette::ink);
    setColour (juce::Label::outlineWhenEditingColourId, Palette::accent);
    setJustificationType (juce::Justification::centredLeft);
    setMinimumHorizontalScale (minimumTextScale);
    // One click opens the editor; clicking away keeps what was typed.
    setEditable (true, false, false);
    setWantsKeyboardFocus (true);
    setMouseCursor (juce::MouseCursor::IBeamCursor);
    setTooltip ("Click to rename");
    onTextChange = [this]
    { commit(); };
    setText (displayName(), juce::dontSendNotification);
}

juce::String NameLabel::displayName() const
{
    return isTapeIndex (tapeIndex) ? processor.tapeDisplayName (tapeIndex) : juce::String();
}

void NameLabel::refreshText()
{
    if (isBeingEdited())
        return;
    const auto name = displayName();
    if (name != getText())
        setText (name, juce::dontSendNotification);
}

void NameLabel::commit()
{
    const auto typed = getText().trim();
    if (isTapeIndex (tapeIndex))
    {
        const auto defaultName = "Tape " + juce::String (tapeIndex + 1);
        // The model's names are the message thread's, as this is.
        processor.getModel().userTapeNames[(std::size_t) tapeIndex] = typed == defaultName ? juce::String() : typed;
    }
    setText (displayName(), juce::dontSendNotification);
}

void NameLabel::mouseEnter (const juce::MouseEvent& event)
{
    juce::Label::mouseEnter (event);
    setHovered (true);
}

void NameLabel::mouseExit (const juce::MouseEvent& event)
{
    juce::Label::mouseExit (event);
    setHovered (false);
}

void NameLabel::setHovered (bool isOver)
{
    // Nothing else repaints the label as the pointer comes and goes: the hover look would show
    // only when something else repainted the face, and stay after the pointer left.
    if (std::exchange (hovered, isOver) != isOver)
        repaint();
}

juce::TextEditor* NameLabel::createEditorComponent()
{
    auto* nameEditor = juce::Label::createEditorComponent();
    nameEditor->setInputRestrictions (maxNameLength);
    return nameEditor;
}

void NameLabel::paint (juce::Graphics& g)
{
    if (isBeingEdited())
        return;

    const auto labelFont = getFont();
    const auto fontHeight = labelFont.getHeight();
    const auto labelBorder = getBorderSize();

    const auto left = labelBorder.getLeft();
    const auto top = labelBorder.getTop();
    const auto textHeight = getHeight() - top - labelBorder.getBottom();
    const auto iconSize = juce::jmin ((float) textHeight, pencilSize * fontHeight);
    const auto textWidth = juce::jmax (0, getWidth() - left - labelBorder.getRight() - (int) std::floor (pencilSpacing + iconSize));

    const auto colour = hovered ? Palette::accentLight : Palette::ink;
    g.setColour (colour);
    g.setFont (labelFont);
    g.drawFittedText (getText(), { left, top, textWidth, textHeight }, getJustificationType(), 1, getMinimumHorizontalScale());

    if (! hovered)
        return;

    // The pencil just after the text, or at the end of the area when the text is cut.
    const auto shownWidth = juce::jmin (juce::GlyphArrangement::getStringWidth (labelFont, getText()), (float) textWidth);
    const auto k = iconSize;
    juce::Path pencil;
    pencil.addRectangle (-0.13f * k, -0.42f * k, 0.26f * k, 0.62f * k);
    pencil.addTriangle (-0.13f * k, 0.22f * k, 0.13f * k, 0.22f * k, 0.0f, 0.46f * k);
    pencil.applyTransform (juce::AffineTransform::rotation (juce::MathConstants<float>::pi / 4.0f)
                               .translated ((float) left + shownWidth + pencilGap + k / 2.0f, (float) top + (float) textHeight / 2.0f));
    g.fillPath (pencil);
}
