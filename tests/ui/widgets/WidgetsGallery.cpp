// The shared widgets and the look's standard controls in the gallery, in each of their states.

#include "plugin/KorvalAudioProcessor.h"
#include "ui/Gallery.h"
#include "ui/widgets/DisplayButton.h"
#include "ui/widgets/FineSlider.h"
#include "ui/widgets/IconButton.h"
#include "ui/widgets/NameLabel.h"
#include "ui/widgets/SegmentedSelector.h"
#include "ui/widgets/StatusBar.h"

namespace
{
// Shoots one 120 × 32 Remove button per style in five states. The same button is reused, so it is
// reset to normal before toggling and untoggled before disabling; each picture therefore shows a
// single state.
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

void switchesAndTicks (Gallery& gallery)
{
    // Shoots every pairing of on and enabled, named switch-on, switch-off-disabled and so on.
    // Enabled pictures carry no suffix.
    for (const auto on : { false, true })
        for (const auto enabled : { true, false })
        {
            juce::ToggleButton toggle ("Free run when stopped");
            toggle.setSize (240, 32);
            toggle.setToggleState (on, juce::dontSendNotification);
            toggle.setEnabled (enabled);
            gallery.shoot (juce::String ("switch-") + (on ? "on" : "off") + (enabled ? "" : "-disabled"), toggle);
        }

    // The radio pictures call the look's tick box drawing directly: a 20 px box inset 2 px in a 24
    // px square, with a bare owner component passed in. The highlighted flag gives the over
    // picture.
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
                      { gallery.look.drawTickBox (g, owner, 2.0f, 2.0f, 20.0f, 20.0f, tick.ticked, tick.enabled, tick.highlighted, false); });
}

void fields (Gallery& gallery)
{
    // The same editor is shot empty, then with text, then disabled with that text still in it.
    juce::TextEditor editor;
    editor.setSize (200, 32);
    gallery.shoot ("text-editor-empty", editor);
    editor.setText ("Loop 1 - chorus");
    gallery.shoot ("text-editor-text", editor);
    editor.setEnabled (false);
    gallery.shoot ("text-editor-disabled", editor);

    // Item ids start at 1, so setSelectedId (1) shows Main, and no change notification is sent.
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
    // A fresh slider for each case. A tickStep of 0 means the tickStep property is never set. The
    // editable value text is formatted to two decimals.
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
    // The loop index is used as the icon number, so names must list the icons in that numbering.
    // The bound of 12 must equal the array's length, or names would be read out of range.
    for (int icon = 0; icon < 12; ++icon)
    {
        IconButton button (names[icon]);
        button.icon = icon;
        button.setSize (36, 36);
        gallery.shoot (juce::String ("icon-") + names[icon], button);
    }

    // One icon then goes through the over, down, toggled and disabled states in turn. It is
    // re-enabled before the badge and caption are added, so the badge picture is not drawn
    // disabled.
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

    // The display button follows the same sequence: it is reset to normal before disabling, so the
    // disabled picture shows no pointer state.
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
    // Each picture adds one change to the previous one: no selection, segment 1 selected, segment
    // 3 disabled, then the whole selector disabled.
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
    // The processor supplies the names. Tape 1 gets a custom name while tape 0 keeps its default,
    // which gives the default and custom pictures.
    KorvalAudioProcessor processor;
    processor.getModel().userTapeNames[1] = "Bass line";
    for (const auto tape : { 0, 1 })
    {
        NameLabel label (processor, tape, 16.0f);
        label.setSize (180, 26);
        gallery.shoot ("name-label-" + juce::String (tape == 0 ? "default" : "custom"), label);
        if (tape == 1)
        {
            // Under the pointer: the light accent and the pencil.
            const juce::Point<float> centre { 90.0f, 13.0f };
            // A synthesised mouse event at the label's centre goes straight to mouseEnter and puts
            // the label in its hovered state for the next picture.
            label.mouseEnter ({ juce::Desktop::getInstance().getMainMouseSource(), centre, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &label, &label, juce::Time(), centre, juce::Time(), 0, false });
            gallery.shoot ("name-label-hovered", label);

            // A rename starts with the whole name selected.
            label.showEditor();
            gallery.shoot ("name-label-renaming", label);
            // hideEditor (true) discards the editor's contents, so the stored name is not changed
            // by the renaming picture.
            label.hideEditor (true);
        }
    }
}

// Namespace-scope scenes, each pairing a name with the function that shoots its pictures.
const GalleryScene textButtonsScene { "textButtons", textButtons };
const GalleryScene switchesAndTicksScene { "switchesAndTicks", switchesAndTicks };
const GalleryScene fieldsScene { "fields", fields };
const GalleryScene slidersScene { "sliders", sliders };
const GalleryScene iconButtonsScene { "iconButtons", iconButtons };
const GalleryScene selectorsScene { "selectors", selectors };
const GalleryScene nameLabelScene { "nameLabel", nameLabel };
} // namespace
