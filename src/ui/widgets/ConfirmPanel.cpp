/*
 * Runs a modal-style question inside the glass card: Return, Escape and the three buttons all end
 * in finish. finish latches after the first answer and posts it to the message queue. resized lays
 * out the title at the top, the button row at the bottom from right to left, and the message in
 * between. paintOverChildren lays the message text out again as one line to strike through
 * highlightPhrase.
 */
#include "ui/widgets/ConfirmPanel.h"

#include "ui/look/Palette.h"

namespace
{
// The content keeps 20 px inside the glass's visible edge, which lies 40 px in.
constexpr int contentInset = GlassPanel::margin + 20;
constexpr int titleHeight = 26;
constexpr int buttonHeight = 28;
constexpr int minimumButtonWidth = 96;
constexpr int buttonGap = 8;
constexpr int titleGap = 4;   // between the title and the message
constexpr int messageGap = 8; // between the message and the buttons
constexpr float strikeThickness = 1.2f;
// With a font height of 15 px the strike sits about 4 px (15 × 0.27) above the baseline.
constexpr float strikeHeight = 0.27f; // above the baseline, of the font height

// Tags the button with its style as an int in its property set, under the
// StyleProperty::buttonStyle key.
void setStyle (juce::Button& button, ButtonStyle style)
{
    button.getProperties().set (StyleProperty::buttonStyle(), (int) style);
}
} // namespace

ConfirmPanel::ConfirmPanel (const juce::String& title, const juce::String& message,
                            const juce::String& acceptText, const juce::String& cancelText)
{
    titleLabel.setFont (juce::FontOptions().withPointHeight (17.0f).withStyle ("Bold"));
    titleLabel.setText (title, juce::dontSendNotification);

    messageLabel.setFont (juce::FontOptions().withPointHeight (13.0f).withStyle ("Regular"));
    messageLabel.setJustificationType (juce::Justification::topLeft);
    // A scale of 1 keeps the label from squeezing the message horizontally to fit.
    messageLabel.setMinimumHorizontalScale (1.0f);
    messageLabel.setColour (juce::Label::textColourId, Palette::textMuted);
    messageLabel.setText (message, juce::dontSendNotification);

    acceptButton.setButtonText (acceptText);
    setStyle (acceptButton, ButtonStyle::primary);
    cancelButton.setButtonText (cancelText);
    setStyle (cancelButton, ButtonStyle::secondary);
    setStyle (alternativeButton, ButtonStyle::secondary);

    acceptButton.onClick = [this]
    { finish (Answer::accept); };
    cancelButton.onClick = [this]
    { finish (Answer::cancel); };
    alternativeButton.onClick = [this]
    { finish (Answer::alternative); };

    addAndMakeVisible (titleLabel);
    addAndMakeVisible (messageLabel);
    addAndMakeVisible (acceptButton);
    addAndMakeVisible (cancelButton);
    // Starts hidden. resized places it only when visible, so showing it needs another layout
    // before it gets bounds.
    addChildComponent (alternativeButton);
    // keyPressed only hears Return and Escape while the panel holds keyboard focus.
    setWantsKeyboardFocus (true);
}

void ConfirmPanel::finish (Answer answer)
{
    // The latch is set before anything is posted. If Return is pressed and then cancel is clicked
    // before the queue runs, only accept is delivered.
    if (finished)
        return;
    finished = true;

    // Never called from inside the click or key handler: the callback may delete this panel,
    // and it runs only while the panel still exists.
    juce::MessageManager::callAsync ([safePanel = juce::Component::SafePointer<ConfirmPanel> (this), answer]
                                     {
                                         auto* panel = safePanel.getComponent();
                                         if (panel == nullptr)
                                             return;
                                         // The callback is chosen when the posted call runs, not
                                         // when it was posted. It is copied so that a callback
                                         // deleting the panel does not destroy the function while
                                         // it runs.
                                         auto callback = answer == Answer::accept   ? panel->onAccept
                                                         : answer == Answer::cancel ? panel->onCancel
                                                                                    : panel->onAlternative;
                                         if (callback != nullptr)
                                             callback(); });
}

bool ConfirmPanel::keyPressed (const juce::KeyPress& key)
{
    const auto modifiers = key.getModifiers();
    // Any Shift, Ctrl or Alt combination is left unhandled, so the key passes on.
    if (modifiers.isShiftDown() || modifiers.isCtrlDown() || modifiers.isAltDown())
        return false;

    if (key.getKeyCode() == juce::KeyPress::returnKey)
    {
        // With accept disabled, Return is not consumed. Escape has no such check and cancels even
        // when the cancel button is hidden.
        if (! acceptButton.isEnabled())
            return false;
        finish (Answer::accept);
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::escapeKey)
    {
        finish (Answer::cancel);
        return true;
    }
    return false;
}

void ConfirmPanel::resized()
{
    GlassPanel::resized();

    // With a 40 px glass margin, contentInset is 60, so a 400 px wide panel leaves 280 for
    // content. A panel narrower than 120 clamps the width to 0.
    const auto contentWidth = juce::jmax (0, getWidth() - 2 * contentInset);
    const auto contentHeight = juce::jmax (0, getHeight() - 2 * contentInset);
    const auto title = juce::jmin (contentHeight, titleHeight);
    titleLabel.setBounds (contentInset, contentInset, contentWidth, title);

    // On a short panel the button row shrinks below 28 px and stays at the bottom of the content.
    const auto row = juce::jmin (contentHeight - title, buttonHeight);
    const auto rowY = contentInset + contentHeight - row;
    auto right = contentInset + contentWidth;
    auto free = contentWidth;

    // From the right: accept, then the alternative and cancel when shown.
    const auto place = [&] (juce::TextButton& button)
    {
        const auto fitted = getLookAndFeel().getTextButtonWidthToFitText (button, buttonHeight);
        // The width is at least 96 but never more than what is left. Example: 280 free and accept
        // fits in 70, so accept takes 96 at x 244, and the gap leaves 176 for the next button.
        const auto width = juce::jmin (juce::jmax (fitted, minimumButtonWidth), free);
        right -= width;
        free -= width;
        button.setBounds (right, rowY, width, row);
        const auto gap = juce::jmin (buttonGap, free);
        right -= gap;
        free -= gap;
    };
    place (acceptButton);
    if (alternativeButton.isVisible())
        place (alternativeButton);
    if (cancelButton.isVisible())
        place (cancelButton);

    const auto spare = contentHeight - title - row;
    // Example: content 120 high, title 26, row 28, so spare is 66 and the message gets 66 - 8 - 4
    // = 54 px.
    const auto messageHeight = spare - juce::jmin (spare, messageGap) - titleGap;
    messageLabel.setBounds (contentInset, contentInset + title + titleGap, contentWidth, juce::jmax (0, messageHeight));
}

void ConfirmPanel::paintOverChildren (juce::Graphics& g)
{
    if (highlightPhrase.isEmpty())
        return;
    const auto text = messageLabel.getText();
    // Only the first occurrence of the phrase is struck.
    const auto start = text.indexOf (highlightPhrase);
    if (start < 0)
        return;

    const auto font = messageLabel.getFont();
    const auto border = messageLabel.getBorderSize();
    const auto baseline = (float) (messageLabel.getY() + border.getTop()) + font.getAscent();
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, (float) (messageLabel.getX() + border.getLeft()), baseline);

    // Clamped to the glyph count as well, since the arrangement may hold fewer glyphs than the
    // string has characters.
    const auto end = juce::jmin (start + highlightPhrase.length(), text.length(), glyphs.getNumGlyphs());
    juce::Rectangle<float> struck;
    for (int i = start; i < end; ++i)
    {
        const auto bounds = glyphs.getBoundingBox (i, 1, true);
        // Zero-sized boxes such as spaces are skipped, so leading or trailing blanks in the phrase
        // do not stretch the line.
        if (bounds.getWidth() > 0.0f && bounds.getHeight() > 0.0f)
            struck = struck.isEmpty() ? bounds : struck.getUnion (bounds);
    }
    if (struck.isEmpty())
        return;

    g.setColour (messageLabel.findColour (juce::Label::textColourId));
    const auto y = baseline - strikeHeight * font.getHeight();
    g.drawLine (struck.getX(), y, struck.getRight(), y, strikeThickness);
}
