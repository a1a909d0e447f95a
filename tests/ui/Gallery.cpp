// The gallery program: runs every registered scene (see Gallery.h).
//
// Usage: zarn_gallery <output folder>

#include "ui/Gallery.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <vector>

namespace
{
// Each picture is written once per density, and density 2 doubles both pixel sizes, so a 120 × 40
// view gives a 120 × 40 and a 240 × 80 image.
constexpr float densities[] = { 1.0f, 2.0f };

struct RegisteredScene
{
    const char* name;
    GalleryScene::Shoot shoot;
};

// A function-local static is built on first call, so GalleryScene constructors running during
// static initialisation of other files find it ready, whatever order those files initialise in.
std::vector<RegisteredScene>& scenes()
{
    static std::vector<RegisteredScene> registered;
    return registered;
}
} // namespace

GalleryScene::GalleryScene (const char* name, Shoot shoot)
{
    // Only records the scene; main runs them later, after sorting by name.
    scenes().push_back ({ name, shoot });
}

Gallery::Gallery (juce::File folderToWrite, ZarnLookAndFeel& lookAndFeel)
    : look (lookAndFeel), folder (std::move (folderToWrite))
{
}

void Gallery::shoot (const juce::String& name, juce::Component& component)
{
    for (const auto density : densities)
        write (name, density, component.createComponentSnapshot (component.getLocalBounds(), true, density));
}

void Gallery::draw (const juce::String& name, int width, int height, const std::function<void (juce::Graphics&)>& painter)
{
    for (const auto density : densities)
    {
        // The size is the logical size times the density, rounded; e.g. 440 × 236 at 2 gives 880 ×
        // 472. Clearing the image leaves unpainted pixels transparent.
        juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) width * density), juce::roundToInt ((float) height * density), true);
        {
            juce::Graphics g (image);
            // Scaling lets the painter work in logical coordinates at either density.
            g.addTransform (juce::AffineTransform::scale (density));
            painter (g);
        }
        write (name, density, image);
    }
}

bool Gallery::finish() const
{
    // The index is written first, so it is saved even when a picture failed; ok then reports that
    // failure.
    return folder.getChildFile ("gallery.txt").replaceWithText (index) && ok;
}

void Gallery::write (const juce::String& name, float density, const juce::Image& image)
{
    const auto fileName = name + "@" + juce::String ((int) density) + "x.png";
    auto file = folder.getChildFile (fileName);
    // JUCE's FileOutputStream appends to an existing file, so the old picture is deleted first.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
    {
        std::cerr << "gallery: could not write " << file.getFullPathName() << "\n";
        ok = false;
        return;
    }
    // Only pictures written without error are listed, one "name WxH" line each, which the checks
    // parse.
    index << fileName << " " << image.getWidth() << "x" << image.getHeight() << "\n";
}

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

    // The look is made the default before any scene builds a component, and the typeface cache is
    // cleared so cached fonts do not outlast the change.
    auto look = std::make_unique<ZarnLookAndFeel>();
    juce::LookAndFeel::setDefaultLookAndFeel (look.get());
    juce::Typeface::clearTypefaceCache();

    auto& all = scenes();
    // Sorting makes the order of scenes independent of the order of static initialisation.
    std::sort (all.begin(), all.end(), [] (const auto& a, const auto& b)
               { return juce::String (a.name) < juce::String (b.name); });

    bool ok = false;
    {
        Gallery gallery (folder, *look);
        for (const auto& scene : all)
            scene.shoot (gallery);
        ok = gallery.finish();
    }

    // The default is reset while look is still alive; look is destroyed only when main returns.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    std::cout << "gallery: wrote " << all.size() << " scenes to " << folder.getFullPathName() << "\n";
    return ok ? 0 : 1;
}
