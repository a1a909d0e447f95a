/*
 * Styles the framework's controls in the palette's colours and the embedded typefaces. The
 * constructor first installs a light colour scheme, then overrides chosen colour ids from a table.
 * The drawing overrides read their choices from each component's properties: a button's style
 * comes from StyleProperty::buttonStyle, a slider's tick spacing from StyleProperty::tickStep. A
 * toggle switch keeps its last state and the time it changed in its own properties, and keeps
 * scheduling repaints until its travel ends. Most fills are scaled by the control's enabled
 * factor, and makeValueEditable ties a slider's text box to caller-supplied formatting and
 * parsing.
 */
#include "ui/look/ZarnLookAndFeel.h"

#include "platform/Platform.h"
#include "ui/look/EmbeddedAssets.h"

#include <cmath>

using namespace ColourMaths;

namespace
{
// While a switch moves, it repaints about this often (one frame at 60 Hz).
constexpr int switchRepaintIntervalMs = 16;

// The toggle switch: a 40 × 24 track whose knob (18 px) travels 16 px; its label starts at 50.
constexpr float switchTrackWidth = 40.0f;
constexpr float switchTrackHeight = 24.0f;
constexpr float switchKnobDiameter = 18.0f;
// The knob's centre when off. Adding the 16 px of travel puts it at 29 when on, so on the track (x
// 1 to 41) the 18 px knob spans 4 to 22 off and 20 to 38 on, 3 px inside either end.
constexpr float switchKnobOffX = 13.0f;
constexpr float switchKnobTravel = 16.0f;
// 9 px clear of the track's right end at 41.
constexpr int switchLabelX = 50;

constexpr float textFieldCorner = 8.0f; // text editors and combo boxes
// The label ends at w − 29 and the arrow tile starts at w − 26, so 3 px separate text from tile.
constexpr int comboArrowSpace = 30;     // the combo box's label leaves this much for the arrow tile

constexpr int sliderThumbRadius = 7; // the slider layout insets the track by it

// A button without the property reads 0, which becomes whichever style has that value, or
// secondary if none does. Any number outside the five styles also becomes secondary, so a stray
// property value never reaches the casts below.
ButtonStyle styleOf (const juce::Component& component)
{
    const auto value = (int) component.getProperties().getWithDefault (StyleProperty::buttonStyle(), 0);
    switch (value)
    {
        case (int) ButtonStyle::plain:
        case (int) ButtonStyle::primary:
        case (int) ButtonStyle::secondary:
        case (int) ButtonStyle::secondaryDanger:
        case (int) ButtonStyle::primaryDanger:
            return (ButtonStyle) value;
        default:
            return ButtonStyle::secondary;
    }
}

/** The thin light line along the top of a pill, inside its rounded ends. */
void drawTopHighlight (juce::Graphics& g, float width, float radius, juce::Colour colour)
{
    // Example: width 100 and radius 11.5 (a 24 px tall button) give a line from 12 to 88, one
    // pixel below the pill's top edge.
    const auto left = radius + 0.5f;
    const auto right = (width - 1.0f) + 0.5f - radius;
    // A pill so short that its rounded ends meet has no straight top to highlight.
    if (right - left <= 0.0f)
        return;
    g.setColour (colour);
    g.fillRect (left, 1.0f, right - left, 1.0f);
}

juce::Font comboAndMenuFont()
{
    return juce::Font (juce::FontOptions (14.0f).withStyle ("Regular").withPointHeight (13.0f));
}

// A text editor whose parent is a Label is that label's in-place editor, which keeps the
// framework's own background and outline.
bool isInsideLabel (const juce::Component& component)
{
    return dynamic_cast<juce::Label*> (component.getParentComponent()) != nullptr;
}

// Rounds halves away from zero, so slider ticks are centred on whole-unit positions.
int nearest (double value)
{
    return (int) std::lround (value);
}

/** The framework's colour scheme in the palette's colours: light windows, lists and title bars
    with the window's text, night menus like the window's own. */
juce::LookAndFeel_V4::ColourScheme paletteScheme()
{
    return { Palette::mist,        // window background
             Palette::paper,       // widgets: lists, the title bar and its buttons
             Palette::night,       // menus, as the window's own
             Palette::greyFaint,   // outlines
             Palette::text,        // text
             Palette::accent,      // fills: the text caret
             Palette::textOnDark,  // text on a highlight
             Palette::violet,      // highlights and progress
             Palette::nightText }; // text of menus
}
} // namespace

// The order matters: setColourScheme re-initialises the framework's colour ids from the scheme, so
// the table applied after it wins for every id it lists.
ZarnLookAndFeel::ZarnLookAndFeel()
{
    // The framework's own windows that the window opens - the file chooser where the desktop
    // has none, alert boxes, the Standalone's title bar and audio settings - draw what the table
    // below leaves out in the scheme's colours: the palette's, light, like the window.
    setColourScheme (paletteScheme());

    // A local list of id and colour pairs, so the overrides read as one table and are applied in
    // one loop.
    const struct
    {
        int id;
        juce::Colour colour;
    } table[] = {
        { juce::ResizableWindow::backgroundColourId, Palette::mist },
        { juce::Label::textColourId, Palette::text },
        { juce::ToggleButton::textColourId, Palette::text },
        { juce::ToggleButton::tickColourId, Palette::white },
        { juce::ToggleButton::tickDisabledColourId, Palette::greyFaint },
        { juce::TextButton::buttonColourId, Palette::paper },
        { juce::TextButton::buttonOnColourId, Palette::accent },
        { juce::TextButton::textColourOffId, Palette::text },
        { juce::TextButton::textColourOnId, Palette::white },
        { juce::Slider::trackColourId, Palette::accent },
        { juce::Slider::backgroundColourId, Palette::stone },
        { juce::Slider::thumbColourId, Palette::plum },
        { juce::Slider::textBoxTextColourId, Palette::text },
        { juce::Slider::textBoxBackgroundColourId, juce::Colour {} },
        { juce::Slider::textBoxOutlineColourId, juce::Colour {} },
        { juce::Slider::textBoxHighlightColourId, withAlphaByte (Palette::accent, 0x59) },
        { juce::Label::backgroundWhenEditingColourId, withAlphaByte (Palette::paper, 0xe6) },
        { juce::Label::textWhenEditingColourId, Palette::text },
        { juce::Label::outlineWhenEditingColourId, withAlphaByte (Palette::accent, 0xb2) },
        { juce::TextEditor::backgroundColourId, withAlphaByte (Palette::white, 0x9e) },
        { juce::TextEditor::textColourId, Palette::text },
        { juce::TextEditor::outlineColourId, withAlphaByte (Palette::text, 0x33) },
        { juce::TextEditor::highlightColourId, withAlphaByte (Palette::accent, 0x59) },
        // Selected text on that light highlight, in every light field: text editors, labels and
        // slider values being edited, the file chooser's boxes. The scheme's white would read at
        // about 2 : 1, just when a rename starts with the whole name selected.
        { juce::TextEditor::highlightedTextColourId, Palette::text },
        { juce::TextEditor::focusedOutlineColourId, withAlphaByte (Palette::accent, 0xb2) },
        { juce::ComboBox::backgroundColourId, withAlphaByte (Palette::white, 0x9e) },
        { juce::ComboBox::textColourId, Palette::text },
        { juce::ComboBox::outlineColourId, withAlphaByte (Palette::text, 0x33) },
        { juce::ComboBox::arrowColourId, Palette::paper },
        { juce::PopupMenu::backgroundColourId, Palette::night },
        { juce::PopupMenu::textColourId, Palette::nightText },
        { juce::PopupMenu::headerTextColourId, Palette::mauvePale },
        { juce::PopupMenu::highlightedBackgroundColourId, Palette::plum },
        { juce::PopupMenu::highlightedTextColourId, Palette::textOnDark },
        { juce::AlertWindow::backgroundColourId, Palette::paper },
        { juce::AlertWindow::textColourId, Palette::text },
        { juce::AlertWindow::outlineColourId, Palette::greyFaint },
        { juce::TooltipWindow::backgroundColourId, Palette::night },
        { juce::TooltipWindow::textColourId, Palette::nightText },
        { juce::TooltipWindow::outlineColourId, Palette::plum },
        { juce::ScrollBar::thumbColourId, Palette::greyFaint },
        // The framework's file chooser: its file list on the scheme's light list, the selected
        // row lightly tinted (the framework writes a file's size and date in dark grey on it),
        // and its path and name boxes like the window's own combo boxes and text fields.
        { juce::DirectoryContentsDisplayComponent::textColourId, Palette::text },
        { juce::DirectoryContentsDisplayComponent::highlightColourId, withAlphaByte (Palette::accent, 0x40) },
        { juce::DirectoryContentsDisplayComponent::highlightedTextColourId, Palette::text },
        { juce::FileBrowserComponent::currentPathBoxBackgroundColourId, withAlphaByte (Palette::white, 0x9e) },
        { juce::FileBrowserComponent::currentPathBoxTextColourId, Palette::text },
        { juce::FileBrowserComponent::currentPathBoxArrowColourId, Palette::paper },
        { juce::FileBrowserComponent::filenameBoxBackgroundColourId, withAlphaByte (Palette::white, 0x9e) },
        { juce::FileBrowserComponent::filenameBoxTextColourId, Palette::text },
    };
    for (const auto& entry : table)
        setColour (entry.id, entry.colour);
}

//==============================================================================
juce::Typeface::Ptr ZarnLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    // "Mona Sans" in any style maps to the single embedded regular face.
    const auto name = font.getTypefaceName();
    if (name == "Mona Sans")
        return embeddedTypeface (EmbeddedFont::monaSansRegular);

    // For the default sans-serif family, any style containing "Bold" (also "Bold Italic") gets the
    // semibold face, exactly "Medium" gets the medium face, and every other style gets regular.
    if (name == juce::Font::getDefaultSansSerifFontName())
    {
        const auto style = font.getTypefaceStyle();
        if (style.contains ("Bold"))
            return embeddedTypeface (EmbeddedFont::geistSemiBold);
        if (style == "Medium")
            return embeddedTypeface (EmbeddedFont::geistMedium);
        return embeddedTypeface (EmbeddedFont::geistRegular);
    }

    // Fonts with any other name keep the framework's lookup.
    return juce::LookAndFeel_V4::getTypefaceForFont (font);
}

//==============================================================================
void ZarnLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                            bool highlighted, bool down)
{
    const auto style = styleOf (button);
    const auto w = (float) button.getWidth();
    const auto h = (float) button.getHeight();
    const auto a = enabledFactor (button);
    const auto toggled = button.getToggleState();
    // Insetting by half a pixel puts a 1 px outline centred on 0.5, so it covers whole pixels. A
    // radius of half the height gives fully round ends, for example 11.5 for a 24 px button.
    const juce::Rectangle<float> pill { 0.5f, 0.5f, juce::jmax (0.0f, w - 1.0f), juce::jmax (0.0f, h - 1.0f) };
    const auto radius = juce::jmax (0.0f, h - 1.0f) / 2.0f;

    // Plain buttons have no background. When toggled, they get a 2 px accent underline from 20% to
    // 80% of the width, 2.5 px above the bottom: for w = 100 it runs from 20 to 80.
    if (style == ButtonStyle::plain)
    {
        if (toggled)
        {
            g.setColour (Palette::accent);
            g.fillRoundedRectangle ({ 0.2f * w, h - 2.5f, 0.6f * w, 2.0f }, 1.0f);
        }
        return;
    }

    // Primary styles are solid: the dark or danger fill is brightened by 0.25 while pressed, or
    // 0.12 under the mouse, then given a faint mauve outline and a top highlight.
    if (style == ButtonStyle::primary || style == ButtonStyle::primaryDanger)
    {
        auto fill = style == ButtonStyle::primary ? Palette::buttonDark : Palette::danger;
        if (down)
            fill = fill.brighter (0.25f);
        else if (highlighted)
            fill = fill.brighter (0.12f);
        g.setColour (scaledBy (fill, a));
        g.fillRoundedRectangle (pill, radius);
        g.setColour (withOpacity (Palette::mauvePale, 0.23f * a));
        g.drawRoundedRectangle (pill, radius, 1.0f);
        drawTopHighlight (g, w, radius, withOpacity (Palette::white, 0.17f * a));
        return;
    }

    // A toggled secondary button is a solid violet pill with no outline, slightly brighter under
    // the mouse.
    if (toggled)
    {
        g.setColour (scaledBy (highlighted ? Palette::violet.brighter (0.15f) : Palette::violet, a));
        g.fillRoundedRectangle (pill, radius);
        return;
    }

    // Pressed, the light gradient gives way to a faint ink wash, so the button reads as pushed in.
    if (down)
    {
        g.setColour (withOpacity (Palette::ink, 0.1f * a));
        g.fillRoundedRectangle (pill, radius);
    }
    else
    {
        g.setGradientFill (juce::ColourGradient::vertical (withOpacity (Palette::white, 0.72f * a), 0.5f,
                                                           withOpacity (Palette::white, 0.46f * a), h - 0.5f));
        g.fillRoundedRectangle (pill, radius);
        drawTopHighlight (g, w, radius, withOpacity (Palette::white, 0.95f * a));
    }

    // The outline changes colour under the mouse only when the button is enabled: danger buttons
    // get a translucent danger red, the others the light accent.
    auto outline = withAlphaByte (Palette::text, 0x33);
    if (highlighted && button.isEnabled())
        outline = style == ButtonStyle::secondaryDanger ? withAlphaByte (Palette::danger, 0x8c) : Palette::accentLight;
    g.setColour (scaledBy (outline, a));
    g.drawRoundedRectangle (pill, radius, 1.0f);
}

void ZarnLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    const auto style = styleOf (button);
    const auto w = button.getWidth();
    const auto h = button.getHeight();
    juce::Rectangle<int> area;

    // Plain text is bold and keeps 4 px clear at each side. Its colour is chosen in order:
    // disabled first, then pressed or toggled, then hover, then plain ink.
    if (style == ButtonStyle::plain)
    {
        g.setFont (juce::FontOptions (14.0f).withStyle ("Bold"));
        if (! button.isEnabled())
            g.setColour (withAlphaByte (Palette::ink, 0x59));
        else if (down || button.getToggleState())
            g.setColour (Palette::accent);
        else if (highlighted)
            g.setColour (Palette::accentLight);
        else
            g.setColour (Palette::ink);
        area = { 4, 0, juce::jmax (0, w - 8), juce::jmax (0, h) };
    }
    else
    {
        // The other styles leave 10 px at each side. Primary text is always paper-coloured, a
        // toggled secondary button on its violet fill gets the on-dark colour, and secondary
        // danger text is red.
        g.setFont (juce::FontOptions().withPointHeight (13.0f).withStyle ("Medium"));
        auto colour = Palette::text;
        if (style == ButtonStyle::primary || style == ButtonStyle::primaryDanger)
            colour = Palette::paper;
        else if (button.getToggleState())
            colour = Palette::textOnDark;
        else if (style == ButtonStyle::secondaryDanger)
            colour = Palette::danger;
        g.setColour (scaledBy (colour, enabledFactor (button)));
        area = { 10, 0, juce::jmax (0, w - 20), juce::jmax (0, h) };
    }

    // At most one line: text too long for the area is fitted into that single line.
    g.drawFittedText (button.getButtonText(), area, juce::Justification::centred, 1);
}

float ZarnLookAndFeel::switchPosition (juce::Button& button, bool on)
{
    // Reads the clock here, so switchPositionAt can be driven with any time.
    return switchPositionAt (button, on, zarn::platform::nowMs());
}

// Returns how far the knob has travelled from off (0) to on (1). The last state seen and the time
// it changed are stored as button properties, so each button animates on its own without extra
// members.
float ZarnLookAndFeel::switchPositionAt (juce::Button& button, bool on, double nowMs)
{
    auto& properties = button.getProperties();
    if (! properties.contains (StyleProperty::switchOn()))
    {
        // Drawn for the first time: already settled, so a window opens without switches moving.
        properties.set (StyleProperty::switchOn(), on);
        // Backdating the change by a full travel makes t come out as 1 on this very call.
        properties.set (StyleProperty::switchChangedMs(), (juce::int64) (nowMs - switchTravelMs));
    }
    else if ((bool) properties[StyleProperty::switchOn()] != on)
    {
        properties.set (StyleProperty::switchOn(), on);
        properties.set (StyleProperty::switchChangedMs(), (juce::int64) nowMs);
    }

    // The time is kept as a whole number of milliseconds, so fractions of a millisecond are
    // dropped.
    const auto changedMs = (double) (juce::int64) properties[StyleProperty::switchChangedMs()];
    const auto t = juce::jlimit (0.0, 1.0, (nowMs - changedMs) / switchTravelMs);

    // Each paint during the travel schedules one repaint a frame later. That repaint paints again
    // and schedules the next, so the chain stops by itself once t reaches 1. If the button is
    // deleted meanwhile, the safe pointer turns null and the callback does nothing.
    if (t < 1.0)
    {
        juce::Timer::callAfterDelay (switchRepaintIntervalMs,
                                     [safeButton = juce::Component::SafePointer<juce::Button> (&button)]
                                     {
                                         if (safeButton != nullptr)
                                             safeButton->repaint();
                                     });
    }

    // An ease-out cubic, fast at first and settling at the end. Halfway through the travel, t =
    // 0.5 gives 1 − 0.125 = 0.875, so the knob is already seven eighths of the way across.
    const auto eased = 1.0 - std::pow (1.0 - t, 3.0);
    return (float) (on ? eased : 1.0 - eased);
}

void ZarnLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    const auto p = switchPosition (button, button.getToggleState());
    const auto w = button.getWidth();
    const auto h = button.getHeight();
    const auto a = enabledFactor (button);
    // Centres the 24 px track vertically: in a 30 px tall button it starts at y = 3.
    const auto y0 = (float) h / 2.0f - switchTrackHeight / 2.0f;

    // The track, its outline and the knob each blend between their off and on colours by the same
    // position p, so colour and knob move together.
    g.setColour (scaledBy (Palette::offWhite.interpolatedWith (Palette::violet, p), a));
    g.fillRoundedRectangle ({ 1.0f, y0, switchTrackWidth, switchTrackHeight }, switchTrackHeight / 2.0f);

    // Under the mouse or pressed, the outline is fully violet whatever the position.
    const auto outline = (highlighted || down) ? Palette::violet : Palette::textMuted.interpolatedWith (Palette::violet, p);
    g.setColour (scaledBy (outline, a));
    g.drawRoundedRectangle ({ 1.5f, y0 + 0.5f, switchTrackWidth - 1.0f, switchTrackHeight - 1.0f },
                            switchTrackHeight / 2.0f - 0.5f, 1.0f);

    g.setColour (scaledBy (Palette::textMuted.interpolatedWith (Palette::paper, p), a));
    const auto knobX = switchKnobOffX + switchKnobTravel * p;
    g.fillEllipse (juce::Rectangle<float> (switchKnobDiameter, switchKnobDiameter).withCentre ({ knobX, (float) h / 2.0f }));

    const juce::Font font (juce::FontOptions().withPointHeight (14.0f).withStyle ("Medium"));
    auto textColour = button.findColour (juce::ToggleButton::textColourId);
    // Disabled labels are drawn at half strength of the colour the button was given.
    if (! button.isEnabled())
        textColour = scaledBy (textColour, 0.5f);
    g.setFont (font);
    g.setColour (textColour);
    // As many lines as fit at 1.2 times the font's height, at least one. For example, a font 16
    // units tall in a 40 px button gives 40 / 19.2, so 2 lines.
    const auto lines = juce::jmax (1, (int) ((float) h / (font.getHeight() * 1.2f)));
    g.drawFittedText (button.getButtonText(), { switchLabelX, 0, juce::jmax (0, w - switchLabelX), h },
                      juce::Justification::centredLeft, lines, 1.0f);
}

// Draws the tick box as a round dot. Unticked, it is a translucent white disc with a ring,
// accent-coloured under the mouse. Ticked, it is an accent gradient disc with a white centre 38%
// of its size.
void ZarnLookAndFeel::drawTickBox (juce::Graphics& g, juce::Component&, float x, float y, float w, float h,
                                   bool ticked, bool isEnabled, bool highlighted, bool)
{
    const auto a = isEnabled ? 1.0f : disabledFactor;
    // Inset by a pixel on each side, so the ring's stroke stays inside the given box.
    const juce::Rectangle<float> box { x + 1.0f, y + 1.0f, juce::jmax (0.0f, w - 2.0f), juce::jmax (0.0f, h - 2.0f) };

    if (! ticked)
    {
        g.setColour (withAlphaByte (Palette::white, highlighted ? 0xe6 : 0x99));
        g.fillEllipse (box);
        g.setColour (scaledBy (highlighted ? Palette::accentLight : Palette::ink, a));
        g.drawEllipse (box.reduced (0.8f), 1.6f);
        return;
    }

    g.setGradientFill (juce::ColourGradient::vertical (scaledBy (Palette::accentLight, a), box.getY(),
                                                       scaledBy (Palette::accent, a), box.getBottom()));
    g.fillEllipse (box);
    g.setColour (scaledBy (Palette::white, a));
    g.fillEllipse (box.withSizeKeepingCentre (box.getWidth() * 0.38f, box.getHeight() * 0.38f));
}

//==============================================================================
void ZarnLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    if (isInsideLabel (editor))
    {
        juce::LookAndFeel_V4::fillTextEditorBackground (g, width, height, editor);
        return;
    }
    // Other editors get a rounded field in their background colour, inset by half a pixel like the
    // buttons.
    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId));
    g.fillRoundedRectangle ({ 0.5f, 0.5f, juce::jmax (0.0f, (float) width - 1.0f), juce::jmax (0.0f, (float) height - 1.0f) },
                            textFieldCorner);
}

void ZarnLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    if (isInsideLabel (editor))
    {
        juce::LookAndFeel_V4::drawTextEditorOutline (g, width, height, editor);
        return;
    }
    // Disabled editors get no outline at all.
    if (! editor.isEnabled())
        return;

    // Focus in the editor or any of its children counts. Read-only editors keep the plain outline
    // even when focused, since nothing can be typed there.
    const auto focused = editor.hasKeyboardFocus (true) && ! editor.isReadOnly();
    g.setColour (editor.findColour (focused ? juce::TextEditor::focusedOutlineColourId : juce::TextEditor::outlineColourId));
    // The 0.75 px inset keeps the thicker 1.5 px focused stroke inside the bounds.
    g.drawRoundedRectangle ({ 0.75f, 0.75f, juce::jmax (0.0f, (float) width - 1.5f), juce::jmax (0.0f, (float) height - 1.5f) },
                            textFieldCorner, focused ? 1.5f : 1.0f);
}

juce::Font ZarnLookAndFeel::getPopupMenuFont()
{
    return comboAndMenuFont();
}

//==============================================================================
void ZarnLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const auto a = enabledFactor (box);
    const auto w = (float) width;
    const auto h = (float) height;

    g.setColour (scaledBy (box.findColour (juce::ComboBox::backgroundColourId), a));
    g.fillRoundedRectangle ({ 0.5f, 0.5f, juce::jmax (0.0f, w - 1.0f), juce::jmax (0.0f, h - 1.0f) }, textFieldCorner);

    // The menu being open counts as focus: the outline shows which box the menu belongs to.
    const auto focused = box.hasKeyboardFocus (true) || box.isPopupActive();
    g.setColour (scaledBy (focused ? Palette::accentLight : box.findColour (juce::ComboBox::outlineColourId), a));
    g.drawRoundedRectangle ({ 0.75f, 0.75f, juce::jmax (0.0f, w - 1.5f), juce::jmax (0.0f, h - 1.5f) }, textFieldCorner, 1.0f);

    g.setColour (scaledBy (Palette::violet, a));
    // The arrow tile is 22 px square, centred vertically and 4 px from the right edge: for w = 200
    // it spans 174 to 196.
    g.fillRoundedRectangle ({ w - 26.0f, h / 2.0f - 11.0f, 22.0f, 22.0f }, 6.0f);

    // The tile's centre, at w − 26 + 11.
    const auto cx = w - 15.0f;
    const auto cy = h / 2.0f;
    juce::Path chevrons;
    // Two chevrons, one pointing up and one down, each 6 px wide and 3 px tall, 1.5 px above and
    // below the centre.
    chevrons.startNewSubPath (cx - 3.0f, cy - 1.5f);
    chevrons.lineTo (cx, cy - 4.5f);
    chevrons.lineTo (cx + 3.0f, cy - 1.5f);
    chevrons.startNewSubPath (cx - 3.0f, cy + 1.5f);
    chevrons.lineTo (cx, cy + 4.5f);
    chevrons.lineTo (cx + 3.0f, cy + 1.5f);
    g.setColour (scaledBy (box.findColour (juce::ComboBox::arrowColourId), a));
    g.strokePath (chevrons, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::Font ZarnLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return comboAndMenuFont();
}

void ZarnLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The label is inset a pixel from the box's edges and stops short of the arrow tile.
    label.setBounds (1, 1, box.getWidth() - comboArrowSpace, box.getHeight() - 2);
    label.setFont (getComboBoxFont (box)); // repaints only when the font changed
    // 1.0 means the label never squeezes its text horizontally to make it fit.
    label.setMinimumHorizontalScale (1.0f);
}

juce::Font ZarnLookAndFeel::getLabelFont (juce::Label& label)
{
    // A slider's value box reads better in bold beside the slider's light track.
    if (dynamic_cast<juce::Slider*> (label.getParentComponent()) != nullptr)
        return label.getFont().withStyle (juce::Font::bold);
    // Every other label keeps the font it was given.
    return label.getFont();
}

//==============================================================================
void ZarnLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                        float sliderPos, float minSliderPos, float maxSliderPos,
                                        juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // Only horizontal linear sliders get the custom track; every other style keeps the framework's
    // drawing.
    if (style != juce::Slider::LinearHorizontal)
    {
        juce::LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    const auto a = enabledFactor (slider);
    const auto left = (float) x;
    const auto w = (float) width;
    // The track's centre sits 2 px above the middle of the area, and the 2 px track is centred on
    // it.
    const auto cy = (float) y + (float) height / 2.0f - 2.0f;
    const auto trackY = cy - 1.0f;
    const auto minimum = slider.getMinimum();
    const auto maximum = slider.getMaximum();
    // A range from below zero to above zero fills from the value zero rather than from the left
    // end. In −12 … 12, a value of 6 fills rightwards from the centre, and −6 fills leftwards.
    const auto straddlesZero = minimum < 0.0 && maximum > 0.0;

    g.setColour (withOpacity (Palette::ink, 0.28f * a));
    g.fillRect (left, trackY, w, 2.0f);

    const auto origin = straddlesZero ? (float) slider.getPositionOfValue (0.0) : left;

    g.setColour (withOpacity (Palette::ink, 0.45f * a));
    const auto tickAt = [&] (double position)
    { g.fillRect ((float) nearest (position) - 0.5f, cy + 3.0f, 1.0f, 5.0f); };

    // With a tick step, there is one tick per step from the minimum. Otherwise there are 11 ticks
    // at every tenth of the track.
    const auto step = (double) slider.getProperties().getWithDefault (StyleProperty::tickStep(), 0.0);
    if (step > 0.0)
    {
        // The small epsilon keeps rounding from losing the last tick. For example, 0.3 / 0.1 is
        // 2.9999999999999996 in doubles, which floors to 2 without it and 3 with it, giving four
        // ticks for 0 … 0.3 in steps of 0.1.
        const auto count = (int) std::floor ((maximum - minimum) / step + 1.0e-9);
        // Ticks are clamped to the track, so a position outside it is drawn at the nearer end.
        for (int i = 0; i <= count; ++i)
            tickAt (juce::jlimit ((double) left, (double) (left + w), (double) slider.getPositionOfValue (minimum + i * step)));
    }
    else
    {
        for (int k = 0; k <= 10; ++k)
            tickAt ((double) left + (double) w * k / 10.0);
    }

    // Zero gets a taller mark, 14 px tall, crossing the track.
    if (straddlesZero)
        g.fillRect ((float) nearest (origin) - 0.5f, cy - 6.0f, 1.0f, 14.0f);

    const auto lineWidth = std::abs (sliderPos - origin);
    if (lineWidth > 0.0f)
    {
        g.setGradientFill (juce::ColourGradient (scaledBy (Palette::accentLight, a), origin, 0.0f,
                                                 scaledBy (Palette::accent, a), sliderPos, 0.0f, false));
        g.fillRect (juce::jmin (origin, sliderPos), trackY, lineWidth, 2.0f);
    }

    // An 8 × 16 thumb centred on the value, with its top 8 px above the track. A shadow is drawn
    // one pixel lower, and a one-pixel highlight sits on the thumb's first whole pixel row.
    const auto thumbX = sliderPos - 4.0f;
    const auto thumbY = trackY - 8.0f;
    g.setColour (withOpacity (juce::Colours::black, 0.22f * a));
    g.fillRoundedRectangle ({ thumbX, thumbY + 1.0f, 8.0f, 16.0f }, 2.0f);
    g.setColour (scaledBy (slider.isMouseOverOrDragging() ? Palette::accent : Palette::violet, a));
    g.fillRoundedRectangle ({ thumbX, thumbY, 8.0f, 16.0f }, 2.0f);
    g.setColour (withOpacity (Palette::white, 0.25f * a));
    g.fillRect (thumbX + 2.0f, std::trunc (thumbY) + 1.0f, 4.0f, 1.0f);
}

int ZarnLookAndFeel::getSliderThumbRadius (juce::Slider&)
{
    // Used by the framework to inset the track, so the 8 px wide thumb stays within the slider at
    // both ends.
    return sliderThumbRadius;
}

//==============================================================================
void ZarnLookAndFeel::makeValueEditable (juce::Slider& slider,
                                         std::function<juce::String (double)> textFromValue,
                                         std::function<std::optional<double> (const juce::String&)> valueFromText)
{
    // The framework keeps an existing box's editability in step with the slider's enabled state.
    slider.setTextBoxIsEditable (true);
    slider.textFromValueFunction = std::move (textFromValue);
    // The function lives inside the slider, so the slider outlives every call of it.
    slider.valueFromTextFunction = [&slider, parse = std::move (valueFromText)] (const juce::String& text)
    {
        // Text that fails to parse, or any text when no parser was given, yields the current
        // value, so the box goes back to what it showed. A parsed value is clamped to the range:
        // typing 15 into a 0 … 10 slider sets 10.
        if (const auto value = parse != nullptr ? parse (text) : std::nullopt)
            return juce::jlimit (slider.getMinimum(), slider.getMaximum(), *value);
        return slider.getValue();
    };
    // Rewrites the box with the new formatting at once, instead of waiting for the value to
    // change.
    slider.updateText();
}
