/*
 * Checks the plugin's look and feel and the helpers around it: colour arithmetic, the colour
 * table, whether texts in framework windows read on their backgrounds, which embedded typeface a
 * font request resolves to, the toggle switch's eased travel, how button styles draw, and the tick
 * marks and zero mark of horizontal sliders. Most checks render a component or paint an image and
 * then read pixels or painted bounds, so they compare drawn output rather than calls. Tests built
 * on WithLook reach the look through look.lookAndFeel. Parameterised suites carry each case in a
 * small struct and name every instance from its fields.
 */
#include "ui/look/ZarnLookAndFeel.h"
#include "support/CaseNames.h"
#include "ui/Contrast.h"
#include "ui/UiTestSupport.h"
#include "ui/look/EmbeddedAssets.h"
#include "ui/look/Palette.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

using uitest::WithLook;

//==============================================================================
// Colour arithmetic

struct AlphaByteCase
{
    // Requested opacity; the cases include values below 0 and above 1.
    float opacity;
    // The alpha byte alphaByte must return for that opacity.
    int expected;
};

class AlphaByte : public testing::TestWithParam<AlphaByteCase>
{
};

TEST_P (AlphaByte, RoundsAndClampsFloatOpacity)
{
    // The byte is cast to int so gtest prints a number, not a character.
    EXPECT_EQ ((int) ColourMaths::alphaByte (GetParam().opacity), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P (Opacities, AlphaByte,
                          testing::Values (AlphaByteCase { -1.0f, 0 }, AlphaByteCase { 0.0f, 0 },
                                           AlphaByteCase { 0.1f, 26 },   // 25.5 rounds up
                                           AlphaByteCase { 0.45f, 115 }, // 114.75
                                           AlphaByteCase { 0.5f, 128 }, AlphaByteCase { 0.999f, 255 },
                                           AlphaByteCase { 1.0f, 255 }, AlphaByteCase { 3.0f, 255 }),
                          [] (const auto& testCase)
                          { return "opacity" + zarn::test::numberName (testCase.param.opacity); });

// scaledBy multiplies only the alpha: 0xff × 0.45 = 114.75 becomes 115, 0x80 × 0.5 = 64, and 0xc0
// × 2 = 384 is capped at 255.
TEST (ColourMaths, ScalingMultipliesTheColoursOwnAlphaRoundedAndCapped)
{
    const struct
    {
        juce::uint32 argb;
        float factor;
        int expectedAlpha;
    } cases[] = {
        { 0xff302a33, 0.45f, 115 }, // a disabled primary button
        { 0x33373039, 0.45f, 23 },  // 0x33 × 0.45 = 22.95
        { 0x80ffffff, 0.5f, 64 },
        { 0xc0ffffff, 2.0f, 255 },
        { 0xffffffff, 0.0f, 0 },
    };
    for (const auto& c : cases)
    {
        const auto scaled = ColourMaths::scaledBy (juce::Colour (c.argb), c.factor);
        EXPECT_EQ ((int) scaled.getAlpha(), c.expectedAlpha) << std::hex << c.argb << " × " << c.factor;
        // Forcing both colours to full alpha compares their red, green and blue alone, which
        // scaling must leave as they were.
        EXPECT_EQ (scaled.withAlpha ((juce::uint8) 0xff).getARGB(), juce::Colour (c.argb).withAlpha ((juce::uint8) 0xff).getARGB());
    }
}

// Only the outermost parent is disabled, yet the leaf gets 0.45, so every ancestor counts and not
// just the direct parent.
TEST (ColourMaths, EnabledFactorFollowsEveryAncestor)
{
    juce::Component outer, inner, leaf;
    // addChildComponent leaves the children hidden; being hidden does not change the factor, as
    // the first check shows.
    outer.addChildComponent (inner);
    inner.addChildComponent (leaf);
    EXPECT_FLOAT_EQ (ColourMaths::enabledFactor (leaf), 1.0f);
    outer.setEnabled (false);
    EXPECT_FLOAT_EQ (ColourMaths::enabledFactor (leaf), 0.45f);
}

//==============================================================================
// The colour table

TEST (ZarnLookAndFeelColours, TableSetsEveryListedId)
{
    // Each listed id must be set on the look and give exactly this ARGB value.
    ZarnLookAndFeel look;
    const struct
    {
        int id;
        juce::uint32 argb;
    } table[] = {
        { 0x1005700, 0xffebebeb },
        { 0x1000281, 0xff373039 },
        { 0x1006501, 0xff373039 },
        { 0x1006502, 0xffffffff },
        { 0x1006503, 0xffa39e9f },
        { 0x1000100, 0xfffbfbfd },
        { 0x1000101, 0xff9b5de5 },
        { 0x1000102, 0xff373039 },
        { 0x1000103, 0xffffffff },
        { 0x1001310, 0xff9b5de5 },
        { 0x1001200, 0xffbdb7b9 },
        { 0x1001300, 0xff57385e },
        { 0x1001400, 0xff373039 },
        { 0x1001500, 0x00000000 },
        { 0x1001700, 0x00000000 },
        { 0x1001600, 0x599b5de5 },
        { 0x1000283, 0xe6fbfbfd },
        { 0x1000284, 0xff373039 },
        { 0x1000285, 0xb29b5de5 },
        { 0x1000200, 0x9effffff },
        { 0x1000201, 0xff373039 },
        { 0x1000205, 0x33373039 },
        { 0x1000202, 0x599b5de5 },
        { 0x1000206, 0xb29b5de5 },
        { 0x1000b00, 0x9effffff },
        { 0x1000a00, 0xff373039 },
        { 0x1000c00, 0x33373039 },
        { 0x1000e00, 0xfffbfbfd },
        { 0x1000700, 0xff1e1022 },
        { 0x1000600, 0xffe5e1e0 },
        { 0x1000601, 0xffcdaecb },
        { 0x1000900, 0xff57385e },
        { 0x1000800, 0xffffffff },
        { 0x1001800, 0xfffbfbfd },
        { 0x1001810, 0xff373039 },
        { 0x1001820, 0xffa39e9f },
        { 0x1001b00, 0xff1e1022 },
        { 0x1001c00, 0xffe5e1e0 },
        { 0x1001c10, 0xff57385e },
        { 0x1000400, 0xffa39e9f },
    };
    for (const auto& entry : table)
    {
        // ASSERT stops at the first id the look does not set, so findColour is never checked
        // against a fallback colour.
        ASSERT_TRUE (look.isColourSpecified (entry.id)) << std::hex << entry.id;
        EXPECT_EQ (look.findColour (entry.id).getARGB(), entry.argb) << std::hex << entry.id;
    }
}

//==============================================================================
// The framework's own windows the window opens: its file chooser (where the desktop has none),
// alert boxes, and the Standalone's title bar and audio settings; and selected text in every kind
// of light field. Every text reads on what lies under it.

struct ReadableCase
{
    // Describes the place; it names the instance and is printed on failure.
    const char* where;
    // Both colours are worked out from the look when the test runs, so a case can composite
    // several look colours.
    std::function<juce::Colour (ZarnLookAndFeel&)> text, background;
};

void PrintTo (const ReadableCase& readableCase, std::ostream* os)
{
    *os << readableCase.where;
}

class ReadableTexts : public testing::TestWithParam<ReadableCase>
{
};

TEST_P (ReadableTexts, ReadOnTheirBackgrounds)
{
    // Each case builds its own look, so no colour set by another case can carry over.
    ZarnLookAndFeel look;
    const auto& c = GetParam();
    // Passes when the contrast ratio of text to background reaches the contrast::readable
    // threshold.
    EXPECT_GE (contrast::ratio (c.text (look), c.background (look)), contrast::readable) << c.where;
}

namespace
{
std::function<juce::Colour (ZarnLookAndFeel&)> colourOf (int id)
{
    // Captures only the id; the colour is looked up in whatever look the test passes in.
    return [id] (ZarnLookAndFeel& look)
    { return look.findColour (id); };
}

/** A translucent colour as it shows on what lies under it. */
std::function<juce::Colour (ZarnLookAndFeel&)> over (int under, int id)
{
    // Composites the id's colour over the colour of under, so translucency is judged by what
    // actually shows.
    return [under, id] (ZarnLookAndFeel& look)
    { return look.findColour (under).overlaidWith (look.findColour (id)); };
}

/** A translucent colour as it shows on the file chooser's dialog. */
std::function<juce::Colour (ZarnLookAndFeel&)> onDialog (int id)
{
    // The AlertWindow background is the base the translucent fill is laid on.
    return over (juce::AlertWindow::backgroundColourId, id);
}

/** Translucent colours laid one on another over what lies under them, the first lowest. */
std::function<juce::Colour (ZarnLookAndFeel&)> layers (juce::Colour under, std::vector<int> ids)
{
    // Starts from a fixed colour, not a look id, then composites each id's colour in turn over the
    // result so far.
    return [under, ids] (ZarnLookAndFeel& look)
    {
        auto colour = under;
        for (const auto id : ids)
            colour = colour.overlaidWith (look.findColour (id));
        return colour;
    };
}

/** A glass panel where it is clearest (white at 0x85), over the window's darkest colour. */
const juce::Colour darkestGlass = Palette::night.overlaidWith (Palette::white.withAlpha ((juce::uint8) 0x85));

juce::Colour titleBar (ZarnLookAndFeel& look)
{
    // The colour scheme's widget background is used here as the fill behind the window title and
    // its button.
    return look.getCurrentColourScheme().getUIColour (juce::LookAndFeel_V4::ColourScheme::widgetBackground);
}
} // namespace

// The selected file's size and date use a fixed dark grey rather than a look colour; the folder
// path arrow is checked against Palette::violet.
INSTANTIATE_TEST_SUITE_P (Windows, ReadableTexts,
                          testing::Values (ReadableCase { "file chooser title", colourOf (juce::FileChooserDialogBox::titleTextColourId), colourOf (juce::AlertWindow::backgroundColourId) },
                                           ReadableCase { "file names", colourOf (juce::DirectoryContentsDisplayComponent::textColourId), colourOf (juce::ListBox::backgroundColourId) },
                                           ReadableCase { "selected file name", colourOf (juce::DirectoryContentsDisplayComponent::highlightedTextColourId), over (juce::ListBox::backgroundColourId, juce::DirectoryContentsDisplayComponent::highlightColourId) },
                                           ReadableCase { "selected file's size and date", [] (ZarnLookAndFeel&)
                                                          { return juce::Colours::darkgrey; },
                                                          over (juce::ListBox::backgroundColourId, juce::DirectoryContentsDisplayComponent::highlightColourId) },
                                           ReadableCase { "folder path", colourOf (juce::FileBrowserComponent::currentPathBoxTextColourId), onDialog (juce::FileBrowserComponent::currentPathBoxBackgroundColourId) },
                                           ReadableCase { "folder path arrow", colourOf (juce::FileBrowserComponent::currentPathBoxArrowColourId), [] (ZarnLookAndFeel&)
                                                          { return Palette::violet; } },
                                           ReadableCase { "file name field", colourOf (juce::FileBrowserComponent::filenameBoxTextColourId), onDialog (juce::FileBrowserComponent::filenameBoxBackgroundColourId) },
                                           ReadableCase { "alert message", colourOf (juce::AlertWindow::textColourId), colourOf (juce::AlertWindow::backgroundColourId) },
                                           ReadableCase { "list rows (MIDI inputs)", colourOf (juce::ListBox::textColourId), colourOf (juce::ListBox::backgroundColourId) },
                                           ReadableCase { "settings labels", colourOf (juce::Label::textColourId), colourOf (juce::ResizableWindow::backgroundColourId) },
                                           ReadableCase { "window title", colourOf (juce::DocumentWindow::textColourId), titleBar },
                                           ReadableCase { "title bar button", [] (ZarnLookAndFeel&)
                                                          { return Palette::ink; },
                                                          titleBar }),
                          [] (const auto& testCase)
                          { return zarn::test::numberedCaseName (testCase.param.where, testCase.index); });

// Selected text on the highlight of the field it is typed in, as a rename starts with the whole
// name selected. The tempo's own field is dark and keeps its white.
INSTANTIATE_TEST_SUITE_P (SelectedText, ReadableTexts,
                          testing::Values (ReadableCase { "a panel's text field", colourOf (juce::TextEditor::highlightedTextColourId),
                                                          layers (darkestGlass, { juce::TextEditor::backgroundColourId, juce::TextEditor::highlightColourId }) },
                                           ReadableCase { "a label being edited", colourOf (juce::TextEditor::highlightedTextColourId),
                                                          layers (darkestGlass, { juce::Label::backgroundWhenEditingColourId, juce::TextEditor::highlightColourId }) },
                                           ReadableCase { "a slider's value being typed", colourOf (juce::TextEditor::highlightedTextColourId),
                                                          layers (darkestGlass, { juce::Label::backgroundWhenEditingColourId, juce::Slider::textBoxHighlightColourId }) },
                                           ReadableCase { "the file chooser's file name", colourOf (juce::TextEditor::highlightedTextColourId),
                                                          layers (Palette::paper, { juce::FileBrowserComponent::filenameBoxBackgroundColourId, juce::TextEditor::highlightColourId }) },
                                           ReadableCase { "the file chooser's folder path", colourOf (juce::TextEditor::highlightedTextColourId),
                                                          layers (Palette::paper, { juce::FileBrowserComponent::currentPathBoxBackgroundColourId, juce::Label::backgroundWhenEditingColourId, juce::TextEditor::highlightColourId }) }),
                          [] (const auto& testCase)
                          { return zarn::test::numberedCaseName (testCase.param.where, testCase.index); });

// The Options button is added through Component::addAndMakeVisible so that it sits on the window
// itself, over the title bar, rather than in the content area.
TEST_F (WithLook, TheFrameworksTitleBarShowsItsTitleAndAButtonOnItReadably)
{
    // A window of the framework's as the Standalone frames the editor in it: the title in the
    // middle of its title bar and an "Options" text button at the left.
    juce::DocumentWindow window ("zarn", look.lookAndFeel.findColour (juce::ResizableWindow::backgroundColourId),
                                 juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false);
    juce::TextButton options ("Options");
    window.Component::addAndMakeVisible (options);
    window.setSize (400, 200);
    const auto bar = window.getTitleBarArea();
    // The button starts at y 6 and is 8 pixels shorter than the bar.
    options.setBounds (8, 6, 60, window.getTitleBarHeight() - 8);

    const auto image = uitest::render (window);
    // x 90 lies right of the button, which spans x 8 to 68, and left of the centred title.
    const auto fill = image.getPixelAt (bar.getX() + 90, bar.getCentreY()); // between the button and the title
    // strongestIn reports the best contrast any pixel in the area has against the sampled fill.
    EXPECT_GE (contrast::strongestIn (image, options.getBounds(), fill), contrast::readable) << "the button's text";
    // The title is looked for in a strip 60 pixels wide, centred in the bar.
    EXPECT_GE (contrast::strongestIn (image, bar.withSizeKeepingCentre (60, bar.getHeight()), fill), contrast::readable) << "the title";
}

TEST (ZarnLookAndFeelColours, TapePaletteStartsWithTheAccent)
{
    // The tape palette has twelve entries and its first is the accent colour.
    EXPECT_EQ (tapePalette[0], Palette::accent.getARGB());
    EXPECT_EQ (tapePalette.size(), 12u);
}

//==============================================================================
// Typefaces

struct TypefaceCase
{
    const char* family; // nullptr: the framework's default sans-serif
    // Requested style name; the cases show the match is case-sensitive.
    const char* style;
    // The embedded typeface the request must resolve to.
    EmbeddedFont expected;
};

class TypefaceForFont : public WithLook,
                        public testing::WithParamInterface<TypefaceCase>
{
};

TEST_P (TypefaceForFont, ResolvesToTheEmbeddedTypeface)
{
    const auto& c = GetParam();
    // A null family falls back to the framework's default sans-serif name.
    const auto family = c.family != nullptr ? juce::String (c.family) : juce::Font::getDefaultSansSerifFontName();
    const juce::Font font (juce::FontOptions (family, c.style, 14.0f));

    // Pointers are compared, so the look must hand back the very typeface embeddedTypeface keeps,
    // not an equal copy.
    EXPECT_EQ (look.lookAndFeel.getTypefaceForFont (font).get(), embeddedTypeface (c.expected).get());
    // Text drawn with the font uses the same typeface: the look is installed as the default.
    EXPECT_EQ (font.getTypefacePtr().get(), embeddedTypeface (c.expected).get());
}

// Styles the look doesn't carry fall back: Bold and Bold Italic become SemiBold, Italic and
// lowercase medium become Regular, and Mona Sans gives its one face for any style.
INSTANTIATE_TEST_SUITE_P (Requests, TypefaceForFont,
                          testing::Values (TypefaceCase { nullptr, "Regular", EmbeddedFont::geistRegular },
                                           TypefaceCase { nullptr, "Medium", EmbeddedFont::geistMedium },
                                           TypefaceCase { nullptr, "medium", EmbeddedFont::geistRegular },
                                           TypefaceCase { nullptr, "Bold", EmbeddedFont::geistSemiBold },
                                           TypefaceCase { nullptr, "SemiBold", EmbeddedFont::geistSemiBold },
                                           TypefaceCase { nullptr, "Bold Italic", EmbeddedFont::geistSemiBold },
                                           TypefaceCase { nullptr, "Italic", EmbeddedFont::geistRegular },
                                           TypefaceCase { "Mona Sans", "Regular", EmbeddedFont::monaSansRegular },
                                           TypefaceCase { "Mona Sans", "Bold", EmbeddedFont::monaSansRegular }),
                          [] (const auto& testCase)
                          { return zarn::test::caseName (std::string (testCase.param.family != nullptr ? testCase.param.family : "default") + " " + testCase.param.style); });

TEST (EmbeddedTypefaces, LoadFromTheEmbeddedFilesWithTheirFamilyAndStyle)
{
    const struct
    {
        EmbeddedFont font;
        const char* familyStart;
        const char* style;
    } cases[] = {
        { EmbeddedFont::geistRegular, "Geist", "Regular" },
        { EmbeddedFont::geistMedium, "Geist", "Medium" },
        { EmbeddedFont::geistSemiBold, "Geist", "SemiBold" },
        // The package's file carries the name of the family's lightest instance; its outlines
        // are the regular weight.
        { EmbeddedFont::monaSansRegular, "Mona Sans", nullptr },
        { EmbeddedFont::dseg7ClassicBold, "DSEG7 Classic", "Bold" },
    };
    for (const auto& c : cases)
    {
        // Each embedded font must load, start with its family name and, where a style is given,
        // carry that style.
        const auto typeface = embeddedTypeface (c.font);
        ASSERT_NE (typeface, nullptr) << c.familyStart;
        EXPECT_TRUE (typeface->getName().startsWith (c.familyStart)) << typeface->getName();
        if (c.style != nullptr)
        {
            EXPECT_EQ (typeface->getStyle(), juce::String (c.style)) << typeface->getName();
        }
        // A second call must return the same pointer, so the typeface is kept after it is first
        // built.
        EXPECT_EQ (embeddedTypeface (c.font).get(), typeface.get()) << "built once, then kept";
    }
}

TEST_F (WithLook, TextRendersWithTheEmbeddedFaces)
{
    // Paints "zarn 128.0" in black on a 240 by 40 image with the given font options.
    const auto textImage = [] (const juce::FontOptions& options)
    {
        return uitest::paintImage (240, 40, [&] (juce::Graphics& g)
                                   {
                                       g.setColour (juce::Colours::black);
                                       g.setFont (options);
                                       g.drawText ("zarn 128.0", 0, 0, 240, 40, juce::Justification::centredLeft); });
    };
    const auto regular = textImage (juce::FontOptions (24.0f));
    const auto bold = textImage (juce::FontOptions (24.0f).withStyle ("Bold"));
    // The seven-segment face is set from its typeface directly, not by family name.
    const auto digits = textImage (juce::FontOptions (embeddedTypeface (EmbeddedFont::dseg7ClassicBold)).withHeight (24.0f));

    // Each face must actually draw something, and bold and digits must differ from regular.
    for (const auto* image : { &regular, &bold, &digits })
        EXPECT_FALSE (uitest::paintedBounds (*image).isEmpty());
    EXPECT_FALSE (uitest::samePixels (regular, bold));
    EXPECT_FALSE (uitest::samePixels (regular, digits));

    const auto geistWidth = juce::GlyphArrangement::getStringWidth (juce::Font (juce::FontOptions (24.0f)), "zarn 128.0");
    const auto semiBoldWidth = juce::GlyphArrangement::getStringWidth (juce::Font (juce::FontOptions (24.0f).withStyle ("Bold")), "zarn 128.0");
    // Bold resolves to SemiBold, which must measure wider than regular Geist for the same string
    // and height.
    EXPECT_GT (semiBoldWidth, geistWidth);
}

TEST_F (WithLook, ComboBoxAndMenuShareTheThirteenPointFont)
{
    juce::ComboBox box;
    // The combo box and the popup menu must get an equal font: 13 points and the Regular style.
    const auto comboFont = look.lookAndFeel.getComboBoxFont (box);
    const auto menuFont = look.lookAndFeel.getPopupMenuFont();
    EXPECT_FLOAT_EQ (comboFont.getHeightInPoints(), 13.0f);
    EXPECT_EQ (comboFont, menuFont);
    EXPECT_EQ (comboFont.getTypefaceStyle(), juce::String ("Regular"));
}

TEST_F (WithLook, ASlidersValueBoxIsBoldAndOtherLabelsKeepTheirFont)
{
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight);
    juce::Label* valueBox = nullptr;
    // The slider's value box is found as its Label child; the last Label seen is kept.
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            valueBox = label;
    ASSERT_NE (valueBox, nullptr);
    // That label gets a bold font, while a plain label keeps the font set on it unchanged.
    EXPECT_TRUE (look.lookAndFeel.getLabelFont (*valueBox).isBold());

    juce::Label plain;
    plain.setFont (juce::FontOptions (15.0f));
    EXPECT_FALSE (look.lookAndFeel.getLabelFont (plain).isBold());
    EXPECT_EQ (look.lookAndFeel.getLabelFont (plain), plain.getFont());
}

TEST_F (WithLook, ComboBoxTextLeavesRoomForTheArrowTile)
{
    juce::ComboBox box;
    box.setSize (200, 30);
    juce::Label label;
    // In a 200 by 30 box the text gets (1, 1, 170, 28): inset 1 at the top, bottom and left,
    // leaving 29 pixels on the right for the arrow.
    look.lookAndFeel.positionComboBoxText (box, label);
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (1, 1, 170, 28));
    // A minimum horizontal scale of 1 keeps the text from being squeezed to fit.
    EXPECT_FLOAT_EQ (label.getMinimumHorizontalScale(), 1.0f);
    // A default slider reports a thumb radius of 7.
    EXPECT_EQ (look.lookAndFeel.getSliderThumbRadius (*std::make_unique<juce::Slider>()), 7);
}

//==============================================================================
// The toggle switch's travel

struct SwitchStep
{
    // Milliseconds after the toggle.
    double atMs;    // since the toggle
    // Knob position, 0 at the off end and 1 at the on end.
    float expected; // knob position
};

class SwitchTravel : public WithLook,
                     public testing::WithParamInterface<SwitchStep>
{
};

TEST_P (SwitchTravel, EasesOutOverOneHundredSixtyMilliseconds)
{
    // Starting far from zero leaves room for the first call a second before the toggle.
    constexpr double toggledAt = 10000.0;
    juce::ToggleButton on ("on"), off ("off");

    // Drawn first in the other state: already settled there.
    EXPECT_FLOAT_EQ (ZarnLookAndFeel::switchPositionAt (on, false, toggledAt - 1000.0), 0.0f);
    // Each button is first drawn in the opposite state, which settles it at that end, so the
    // toggle that follows starts the travel there.
    EXPECT_FLOAT_EQ (ZarnLookAndFeel::switchPositionAt (off, true, toggledAt - 1000.0), 1.0f);
    // At the moment of the toggle the knob has not moved yet.
    ASSERT_FLOAT_EQ (ZarnLookAndFeel::switchPositionAt (on, true, toggledAt), 0.0f);
    ASSERT_FLOAT_EQ (ZarnLookAndFeel::switchPositionAt (off, false, toggledAt), 1.0f);

    // Turning on follows e; turning off follows 1 - e from the on end.
    EXPECT_NEAR (ZarnLookAndFeel::switchPositionAt (on, true, toggledAt + GetParam().atMs), GetParam().expected, 1.0e-6);
    EXPECT_NEAR (ZarnLookAndFeel::switchPositionAt (off, false, toggledAt + GetParam().atMs), 1.0f - GetParam().expected, 1.0e-6);
}

// e = 1 - (1 - t)³ with t = elapsed / 160 ms.
INSTANTIATE_TEST_SUITE_P (Times, SwitchTravel,
                          testing::Values (SwitchStep { 0.0, 0.0f }, SwitchStep { 16.0, 0.271f },
                                           SwitchStep { 40.0, 0.578125f }, SwitchStep { 80.0, 0.875f },
                                           SwitchStep { 120.0, 0.984375f }, SwitchStep { 160.0, 1.0f },
                                           SwitchStep { 400.0, 1.0f }),
                          [] (const auto& testCase)
                          { return "at" + zarn::test::numberName (testCase.param.atMs) + "ms"; });

// The first call finds no stored state, so it records the switch as on and its change as 5000 -
// 160 = 4840 ms, one full travel ago, and the knob stands at 1.
TEST_F (WithLook, ASwitchDrawnForTheFirstTimeIsSettledAtOnce)
{
    juce::ToggleButton button ("first");
    EXPECT_FLOAT_EQ (ZarnLookAndFeel::switchPositionAt (button, true, 5000.0), 1.0f);
    EXPECT_TRUE ((bool) button.getProperties()[StyleProperty::switchOn()]);
    EXPECT_EQ ((juce::int64) button.getProperties()[StyleProperty::switchChangedMs()], (juce::int64) 4840);
}

TEST_F (WithLook, TogglingAgainMidTravelRestartsFromTheFarEnd)
{
    // Off at 0 ms settles the switch; on at 1000 ms starts a travel.
    juce::ToggleButton button ("again");
    (void) ZarnLookAndFeel::switchPositionAt (button, false, 0.0);
    (void) ZarnLookAndFeel::switchPositionAt (button, true, 1000.0);
    // 80 of 160 ms is t = 0.5, so e = 1 - 0.125 = 0.875.
    EXPECT_NEAR (ZarnLookAndFeel::switchPositionAt (button, true, 1080.0), 0.875f, 1.0e-6);
    // Turned off again halfway: the knob jumps to the on end and eases towards off from there.
    EXPECT_FLOAT_EQ (ZarnLookAndFeel::switchPositionAt (button, false, 1080.0), 1.0f);
    // 80 ms into the travel to off, the position is 1 - 0.875 = 0.125.
    EXPECT_NEAR (ZarnLookAndFeel::switchPositionAt (button, false, 1160.0), 0.125f, 1.0e-6);
    // After the full 160 ms it rests at 0.
    EXPECT_FLOAT_EQ (ZarnLookAndFeel::switchPositionAt (button, false, 1240.0), 0.0f);
}

//==============================================================================
// Buttons

namespace
{
// A style value no case uses, meaning the property is not set at all.
constexpr int noStyle = -1000; // leave the property out

// Renders a 120 by 32 button labelled Save with the style property, the enabled state and the
// toggle state given.
juce::Image renderButton (int style, bool enabled = true, bool toggled = false)
{
    juce::TextButton button ("Save");
    button.setSize (120, 32);
    // With noStyle the property is left out, so the look's default for a missing property applies.
    if (style != noStyle)
        button.getProperties().set (StyleProperty::buttonStyle(), style);
    button.setEnabled (enabled);
    button.setToggleState (toggled, juce::dontSendNotification);
    return uitest::render (button);
}
} // namespace

TEST_F (WithLook, UnknownButtonStylesDrawLikeSecondary)
{
    const auto secondary = renderButton ((int) ButtonStyle::secondary);
    // Values 5, -1 and 99 are not known styles and must draw the same pixels as secondary.
    for (const auto style : { 5, -1, 99 })
        EXPECT_TRUE (uitest::samePixels (renderButton (style), secondary)) << style;
    EXPECT_FALSE (uitest::samePixels (renderButton (noStyle), secondary)) << "no property is style 0, plain";
}

TEST_F (WithLook, APlainButtonThatIsNotToggledHasNoBackground)
{
    juce::TextButton button;
    button.setSize (120, 32);
    button.getProperties().set (StyleProperty::buttonStyle(), (int) ButtonStyle::plain);
    // A plain button that is not toggled paints no pixel at all.
    EXPECT_TRUE (uitest::paintedBounds (uitest::render (button)).isEmpty());

    button.setToggleState (true, juce::dontSendNotification);
    const auto bar = uitest::paintedBounds (uitest::render (button));
    // The accent bar: (0.2 w, h - 2.5, 0.6 w, 2).
    EXPECT_EQ (bar.getY(), 29);
    // A width of 120 gives x = 0.2 × 120 = 24 and right = 24 + 0.6 × 120 = 96.
    EXPECT_EQ (bar.getX(), 24);
    EXPECT_EQ (bar.getRight(), 96);
}

TEST_F (WithLook, FilledButtonsUseTheirFillAndFadeWhenDisabled)
{
    const struct
    {
        ButtonStyle style;
        juce::uint32 fill;
    } cases[] = {
        { ButtonStyle::primary, 0xff302a33 },
        { ButtonStyle::primaryDanger, 0xff9e343d },
    };
    for (const auto& c : cases)
    {
        // A point inside the pill, clear of text, rim and top highlight.
        const auto enabled = renderButton ((int) c.style).getPixelAt (14, 22);
        EXPECT_EQ (enabled.getARGB(), c.fill) << (int) c.style;

        const auto disabled = renderButton ((int) c.style, false).getPixelAt (14, 22);
        // Disabled means 0xff × 0.45 = 114.75, rounded to 115, while red stays within 2 of the
        // fill.
        EXPECT_EQ ((int) disabled.getAlpha(), 115) << (int) c.style;
        EXPECT_NEAR ((int) disabled.getRed(), (int) juce::Colour (c.fill).getRed(), 2);
    }
}

TEST_F (WithLook, ASecondaryButtonToggledOnIsFilledViolet)
{
    // A toggled secondary button fills the same sample pixel with exactly Palette::violet.
    EXPECT_EQ (renderButton ((int) ButtonStyle::secondary, true, true).getPixelAt (14, 22).getARGB(), Palette::violet.getARGB());
}

//==============================================================================
// Horizontal sliders

namespace
{
/** Counts the tick marks the look draws for a slider over [minimum, maximum], by the runs of
    painted pixels in the tick row. The thumb is kept off the picture. */
int countTicks (double minimum, double maximum, double tickStep, ZarnLookAndFeel& look, bool* zeroMark = nullptr)
{
    // The slider has no text box and is 220 by 30, so its layout is the same on every call.
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setRange (minimum, maximum);
    slider.setBounds (0, 0, 220, 30);
    // A step of zero or below leaves the property unset, so the look's default tick count applies.
    if (tickStep > 0.0)
        slider.getProperties().set (StyleProperty::tickStep(), tickStep);

    const auto layout = look.getSliderLayout (slider).sliderBounds;
    // A slider position of -100 puts the thumb left of the image, so it cannot cover the tick row.
    const auto image = uitest::paintImage (220, 30, [&] (juce::Graphics& g)
                                           { look.drawLinearSlider (g, layout.getX(), layout.getY(), layout.getWidth(), layout.getHeight(),
                                                                    -100.0f, 0.0f, 0.0f, juce::Slider::LinearHorizontal, slider); });

    // cy is the track centre raised by 2; ticks are read 5 pixels below it and the zero mark 5
    // pixels above it.
    const auto cy = (float) layout.getY() + (float) layout.getHeight() / 2.0f - 2.0f;
    const auto tickRow = (int) cy + 5;
    int runs = 0;
    bool inRun = false;
    // Counts runs of painted pixels along the row: each switch from unpainted to painted starts
    // one tick, so 0 to 16 with step 4 gives 5.
    for (int x = 0; x < image.getWidth(); ++x)
    {
        const auto painted = image.getPixelAt (x, tickRow).getAlpha() > 0;
        runs += painted && ! inRun ? 1 : 0;
        inRun = painted;
    }
    if (zeroMark != nullptr)
    {
        // The zero mark is looked for at the pixel of value 0 and the one left of it, as rounding
        // can put it on either.
        const auto zeroX = juce::roundToInt (slider.getPositionOfValue (0.0));
        *zeroMark = image.getPixelAt (zeroX - 1, (int) cy - 5).getAlpha() > 0 || image.getPixelAt (zeroX, (int) cy - 5).getAlpha() > 0;
    }
    return runs;
}
} // namespace

// 0 to 1 with step 0.25 gives 0, 0.25, 0.5, 0.75 and 1, five ticks; without a usable step 0 to 16
// gets 11.
TEST_F (WithLook, SliderTicksFollowTheTickStep)
{
    const struct
    {
        double minimum, maximum, step;
        int ticks;
    } cases[] = {
        { 0.0, 16.0, 4.0, 5 },
        { 0.0, 16.0, 0.0, 11 },
        { 0.0, 16.0, -2.0, 11 },
        { 0.0, 1.0, 0.25, 5 },
        { 0.0, 10.0, 3.0, 4 }, // 0, 3, 6, 9: no tick past the end
    };
    for (const auto& c : cases)
        EXPECT_EQ (countTicks (c.minimum, c.maximum, c.step, look.lookAndFeel), c.ticks) << c.minimum << ".." << c.maximum << " step " << c.step;
}

TEST_F (WithLook, ASliderAcrossZeroShowsAZeroMarkAndGrowsFromTheCentre)
{
    // Only the range from -1 to 1 crosses zero and shows a mark there.
    bool zeroMark = false;
    (void) countTicks (-1.0, 1.0, 0.0, look.lookAndFeel, &zeroMark);
    EXPECT_TRUE (zeroMark);
    (void) countTicks (0.0, 1.0, 0.0, look.lookAndFeel, &zeroMark);
    EXPECT_FALSE (zeroMark);

    // The value line runs from the centre to the thumb, either way.
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setRange (-1.0, 1.0);
    slider.setBounds (0, 0, 220, 30);
    const auto centre = slider.getPositionOfValue (0.0);
    for (const auto value : { -0.5, 0.5 })
    {
        slider.setValue (value, juce::dontSendNotification);
        const auto image = uitest::render (slider);
        // The track row is round(30 / 2 - 3) = 12.
        const auto trackY = juce::roundToInt (30.0f / 2.0f - 3.0f);
        // between is halfway from the centre to the thumb; outside is the same distance on the
        // other side of the centre, where no value line should be drawn.
        const auto between = juce::roundToInt ((centre + slider.getPositionOfValue (value)) / 2.0);
        const auto outside = juce::roundToInt (centre - (slider.getPositionOfValue (value) - centre) / 2.0);
        // For -0.5 and for 0.5 the pixel between must be more opaque than the pixel outside, so
        // the line grows from the centre in either direction.
        EXPECT_GT (image.getPixelAt (between, trackY).getAlpha(), image.getPixelAt (outside, trackY).getAlpha()) << value;
    }
}
