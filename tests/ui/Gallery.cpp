// The gallery: draws every widget of the window's look in each of its states, at pixel densities
// 1 and 2, into PNG files, so the look can be seen (and checked) without a host.
//
// Usage: zarn_gallery <output folder>
// Files are named <widget>-<state>@<density>x.png; gallery.txt lists them with their sizes.

#include "plugin/KorvalAudioProcessor.h"
#include "ui/ConfirmPanel.h"
#include "ui/DisplayButton.h"
#include "ui/FineSlider.h"
#include "ui/GlassImages.h"
#include "ui/GlassPanel.h"
#include "ui/IconButton.h"
#include "ui/NameLabel.h"
#include "ui/PanelDrawing.h"
#include "ui/SegmentedSelector.h"
#include "ui/StatusBar.h"
#include "ui/ZarnLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <iostream>
#include <memory>

namespace
{
constexpr float densities[] = { 1.0f, 2.0f };

/** A stand-in for the window behind overlays: the mist gradient, the grain, and a few coloured
    tiles where tape faces would be. */
class WindowBackdrop final : public juce::Component
{
public:
    WindowBackdrop()
    {
        for (int i = 0; i < 4; ++i)
        {
            auto& tile = tiles[(size_t) i];
            tile.colour = juce::Colour (tapePalette[(size_t) (i * 3)]);
            tile.setBounds (30 + i * 130, 70, 110, 160);
            addAndMakeVisible (tile);
        }
    }

    void paint (juce::Graphics& g) override
    {
        g.setGradientFill (juce::ColourGradient::vertical (Palette::paper, 0.0f, Palette::stone, (float) getHeight()));
        g.fillAll();
        static const auto grain = makeGrainTexture();
        g.setTiledImageFill (grain, 0, 0, 1.0f);
        g.fillAll();
    }

    struct Tile final : public juce::Component
    {
        juce::Colour colour;
        void paint (juce::Graphics& g) override
        {
            g.setColour (colour);
            g.fillRoundedRectangle (getLocalBounds().toFloat(), 10.0f);
        }
    };

    std::array<Tile, 4> tiles;
};

class Gallery
{
public:
    explicit Gallery (juce::File folderToWrite) : folder (std::move (folderToWrite)) {}

    /** Writes the component, painted on its own, at every density. */
    void shoot (const juce::String& name, juce::Component& component)
    {
        for (const auto density : densities)
            write (name, density, component.createComponentSnapshot (component.getLocalBounds(), true, density));
    }

    /** Writes a custom painting of a logical size at every density. */
    void draw (const juce::String& name, int width, int height, const std::function<void (juce::Graphics&)>& painter)
    {
        for (const auto density : densities)
        {
            juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) width * density), juce::roundToInt ((float) height * density), true);
            {
                juce::Graphics g (image);
                g.addTransform (juce::AffineTransform::scale (density));
                painter (g);
            }
            write (name, density, image);
        }
    }

    [[nodiscard]] bool finish() const
    {
        return folder.getChildFile ("gallery.txt").replaceWithText (index) && ok;
    }

private:
    void write (const juce::String& name, float density, const juce::Image& image)
    {
        const auto fileName = name + "@" + juce::String ((int) density) + "x.png";
        auto file = folder.getChildFile (fileName);
        file.deleteFile();
        juce::FileOutputStream stream (file);
        juce::PNGImageFormat png;
        if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
        {
            std::cerr << "gallery: could not write " << file.getFullPathName() << "\n";
            ok = false;
            return;
        }
        index << fileName << " " << image.getWidth() << "x" << image.getHeight() << "\n";
    }

    juce::File folder;
    juce::String index;
    bool ok = true;
};

void setStyle (juce::Component& component, ButtonStyle style)
{
    component.getProperties().set (StyleProperty::buttonStyle(), (int) style);
}

//==============================================================================
void textButtons (Gallery& gallery)
{
    const struct
    {
        const char* name;
        ButtonStyle style;
    } styles[] = {
        { "plain", ButtonStyle::plain },
        { "primary", ButtonStyle::primary },
        { "secondary", ButtonStyle::secondary },
        { "secondary-danger", ButtonStyle::secondaryDanger },
        { "primary-danger", ButtonStyle::primaryDanger },
    };
    for (const auto& style : styles)
    {
        juce::TextButton button ("Remove");
        button.setSize (120, 32);
        setStyle (button, style.style);
        gallery.shoot ("button-" + juce::String (style.name) + "-normal", button);
        button.setState (juce::Button::buttonOver);
        gallery.shoot ("button-" + juce::String (style.name) + "-over", button);
        button.setState (juce::Button::buttonDown);
        gallery.shoot ("button-" + juce::String (style.name) + "-down", button);
        button.setState (juce::Button::buttonNormal);
        button.setToggleState (true, juce::dontSendNotification);
        gallery.shoot ("button-" + juce::String (style.name) + "-toggled", button);
        button.setToggleState (false, juce::dontSendNotification);
        button.setEnabled (false);
        gallery.shoot ("button-" + juce::String (style.name) + "-disabled", button);
    }
}

void switchesAndTicks (Gallery& gallery, ZarnLookAndFeel& look)
{
    for (const auto on : { false, true })
        for (const auto enabled : { true, false })
        {
            juce::ToggleButton toggle ("Free run when stopped");
            toggle.setSize (240, 32);
            toggle.setToggleState (on, juce::dontSendNotification);
            toggle.setEnabled (enabled);
            gallery.shoot (juce::String ("switch-") + (on ? "on" : "off") + (enabled ? "" : "-disabled"), toggle);
        }

    const struct
    {
        const char* name;
        bool ticked, enabled, highlighted;
    } ticks[] = {
        { "off", false, true, false },
        { "off-over", false, true, true },
        { "on", true, true, false },
        { "on-disabled", true, false, false },
    };
    juce::Component owner;
    for (const auto& tick : ticks)
        gallery.draw (juce::String ("radio-") + tick.name, 24, 24, [&] (juce::Graphics& g)
                      { look.drawTickBox (g, owner, 2.0f, 2.0f, 20.0f, 20.0f, tick.ticked, tick.enabled, tick.highlighted, false); });
}

void fields (Gallery& gallery)
{
    juce::TextEditor editor;
    editor.setSize (200, 32);
    gallery.shoot ("text-editor-empty", editor);
    editor.setText ("Loop 1 - chorus");
    gallery.shoot ("text-editor-text", editor);
    editor.setEnabled (false);
    gallery.shoot ("text-editor-disabled", editor);

    juce::ComboBox combo;
    combo.addItemList ({ "Main", "Auxiliary 1", "Auxiliary 2" }, 1);
    combo.setSelectedId (1, juce::dontSendNotification);
    combo.setSize (180, 32);
    gallery.shoot ("combo-normal", combo);
    combo.setEnabled (false);
    gallery.shoot ("combo-disabled", combo);
}

void sliders (Gallery& gallery)
{
    const struct
    {
        const char* name;
        double minimum, maximum, value, tickStep;
        bool enabled;
    } cases[] = {
        { "slider-normal", 0.0, 1.0, 0.6, 0.0, true },
        { "slider-centred", -1.0, 1.0, -0.4, 0.0, true },
        { "slider-ticks", 0.0, 16.0, 9.0, 4.0, true },
        { "slider-disabled", 0.0, 1.0, 0.6, 0.0, false },
    };
    for (const auto& c : cases)
    {
        FineSlider slider (juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight);
        slider.setRange (c.minimum, c.maximum, 0.0);
        slider.setValue (c.value, juce::dontSendNotification);
        if (c.tickStep > 0.0)
            slider.getProperties().set (StyleProperty::tickStep(), c.tickStep);
        ZarnLookAndFeel::makeValueEditable (
            slider, [] (double v)
            { return juce::String (v, 2); },
            numericPrefix);
        slider.setEnabled (c.enabled);
        slider.setSize (260, 36);
        gallery.shoot (c.name, slider);
    }
}

void iconButtons (Gallery& gallery)
{
    const char* names[] = { "settings", "play", "stop", "start-all", "reset", "add",
                            "close", "reset-phase", "midi", "minimise", "restore", "rename" };
    for (int icon = 0; icon < 12; ++icon)
    {
        IconButton button (names[icon]);
        button.icon = icon;
        button.setSize (36, 36);
        gallery.shoot (juce::String ("icon-") + names[icon], button);
    }

    IconButton play ("Play/Stop");
    play.icon = (int) Icon::play;
    play.setSize (36, 36);
    play.setState (juce::Button::buttonOver);
    gallery.shoot ("icon-play-over", play);
    play.setState (juce::Button::buttonDown);
    gallery.shoot ("icon-play-down", play);
    play.setState (juce::Button::buttonNormal);
    play.setToggleState (true, juce::dontSendNotification);
    gallery.shoot ("icon-play-toggled", play);
    play.setToggleState (false, juce::dontSendNotification);
    play.setEnabled (false);
    gallery.shoot ("icon-play-disabled", play);
    play.setEnabled (true);
    play.badge = "3";
    play.caption = "Link";
    gallery.shoot ("icon-play-badge", play);

    DisplayButton sync ("Sync");
    sync.setSize (56, 24);
    gallery.shoot ("display-button-normal", sync);
    sync.setState (juce::Button::buttonOver);
    gallery.shoot ("display-button-over", sync);
    sync.setState (juce::Button::buttonDown);
    gallery.shoot ("display-button-down", sync);
    sync.setState (juce::Button::buttonNormal);
    sync.setEnabled (false);
    gallery.shoot ("display-button-disabled", sync);

    StatusBar status;
    status.setSize (260, 20);
    status.setText ("Link: 2 peers, tempo 120.0", {});
    gallery.shoot ("status-bar", status);
}

void selectors (Gallery& gallery)
{
    SegmentedSelector selector ({ "Off", "Bar", "Beat", "Free" });
    selector.setSize (260, 30);
    gallery.shoot ("selector-none", selector);
    selector.setSelected (1);
    gallery.shoot ("selector-selected", selector);
    selector.setItemEnabled (3, false);
    gallery.shoot ("selector-item-disabled", selector);
    selector.setEnabled (false);
    gallery.shoot ("selector-disabled", selector);
}

void nameLabel (Gallery& gallery)
{
    KorvalAudioProcessor processor;
    processor.getModel().userTapeNames[1] = "Bass line";
    for (const auto tape : { 0, 1 })
    {
        NameLabel label (processor, tape, 16.0f);
        label.setSize (180, 26);
        gallery.shoot ("name-label-" + juce::String (tape == 0 ? "default" : "custom"), label);
    }
}

void drawings (Gallery& gallery)
{
    gallery.draw ("section-heading", 300, 24, [] (juce::Graphics& g)
                  { drawSectionHeading (g, "GROUPS", { 0, 0, 300, 24 }); });
    gallery.draw ("logo-tile", 140, 40, [] (juce::Graphics& g)
                  { drawLogoTile (g, { 0, 2, 126, 36 }, {}); });
    gallery.draw ("logo-tile-caption", 260, 40, [] (juce::Graphics& g)
                  { drawLogoTile (g, { 0, 0, 260, 40 }, "live looper"); });
    gallery.draw ("grain", 512, 512, [] (juce::Graphics& g)
                  {
                      g.fillAll (Palette::mist);
                      g.drawImageAt (makeGrainTexture(), 0, 0); });
}

void glass (Gallery& gallery)
{
    // A panel on its own (nothing behind it): its shadow and veil.
    juce::Component empty;
    empty.setSize (440, 236);
    GlassPanel alone;
    empty.addChildComponent (alone);
    alone.setBounds (empty.getLocalBounds());
    alone.setVisible (true);
    gallery.shoot ("glass-panel-alone", alone);

    // Over the window: the refracted, blurred copy of what lies behind.
    WindowBackdrop window;
    window.setSize (620, 420);
    GlassPanel panel;
    window.addChildComponent (panel);
    panel.setBounds (90, 60, 440, 300);
    panel.setVisible (true);
    gallery.shoot ("glass-panel-over-window", window);

    ConfirmPanel dialog ("Remove Tape 2", "Remove Tape 2 from the template? Its loop and every layer go with it.", "Remove", "Cancel");
    setStyle (dialog.acceptButton, ButtonStyle::primaryDanger);
    dialog.alternativeButton.setButtonText ("Keep loop");
    dialog.alternativeButton.setVisible (true);
    window.addChildComponent (dialog);
    dialog.setBounds (90, 92, 440, 236);
    dialog.setVisible (true);
    panel.setVisible (false);
    gallery.shoot ("confirm-panel", window);

    dialog.setVisible (false);
    ConfirmPanel tourEnd ("That's the tour", "You're ready to start looping!", "Finish", "Back");
    tourEnd.highlightPhrase = "start";
    window.addChildComponent (tourEnd);
    tourEnd.setBounds (90, 92, 440, 236);
    tourEnd.setVisible (true);
    gallery.shoot ("confirm-panel-struck", window);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: zarn_gallery <output folder>\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    if (! folder.createDirectory())
    {
        std::cerr << "gallery: could not create " << folder.getFullPathName() << "\n";
        return 1;
    }

    auto look = std::make_unique<ZarnLookAndFeel>();
    juce::LookAndFeel::setDefaultLookAndFeel (look.get());
    juce::Typeface::clearTypefaceCache();

    bool ok = false;
    {
        Gallery gallery (folder);
        textButtons (gallery);
        switchesAndTicks (gallery, *look);
        fields (gallery);
        sliders (gallery);
        iconButtons (gallery);
        selectors (gallery);
        nameLabel (gallery);
        drawings (gallery);
        glass (gallery);
        ok = gallery.finish();
    }

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    std::cout << "gallery: wrote the look's pictures to " << folder.getFullPathName() << "\n";
    return ok ? 0 : 1;
}
