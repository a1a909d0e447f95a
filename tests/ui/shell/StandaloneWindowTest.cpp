// The Standalone's real window on a virtual display of its own, driven with real X input
// (xdotool) and read back from screenshots (ImageMagick's import). A display of its own keeps
// other tests' windows from covering it or taking its keyboard.

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <thread>

namespace
{
/** Runs a shell command and returns what it printed. */
juce::String shell (const juce::String& command)
{
    juce::String output;
    if (auto* pipe = popen (command.toRawUTF8(), "r"))
    {
        char chunk[256];
        for (std::size_t n; (n = std::fread (chunk, 1, sizeof (chunk), pipe)) > 0;)
            output += juce::String::fromUTF8 (chunk, (int) n);
        pclose (pipe);
    }
    return output.trim();
}

bool installed (const char* program)
{
    return shell (juce::String ("command -v ") + program).isNotEmpty();
}

bool eventually (const std::function<bool()>& condition, std::chrono::milliseconds longest = std::chrono::seconds (10))
{
    const auto giveUp = std::chrono::steady_clock::now() + longest;
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    return true;
}

/** A virtual X display of its own, on the first free display number. */
class PrivateDisplay
{
public:
    PrivateDisplay()
    {
        folder.createDirectory();
        const auto numberFile = folder.getChildFile ("display");
        pid = shell ("Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>'" + numberFile.getFullPathName()
                     + "' >/dev/null 2>&1 & echo $!")
                  .getIntValue();
        if (eventually ([&]
                        { return numberFile.loadFileAsString().endsWithChar ('\n'); }))
            number = numberFile.loadFileAsString().trim();
    }

    ~PrivateDisplay()
    {
        if (pid > 0)
            ::kill (pid, SIGTERM);
        folder.deleteRecursively();
    }

    [[nodiscard]] bool isOpen() const { return number.isNotEmpty(); }

    /** A shell command run with this display. */
    [[nodiscard]] juce::String run (const juce::String& command) const { return shell ("DISPLAY=:" + number + " " + command); }

    [[nodiscard]] juce::Image screenshot() const
    {
        const auto file = folder.getChildFile ("screen.png");
        file.deleteFile();
        run ("/usr/bin/import -window root png:'" + file.getFullPathName() + "'");
        return juce::ImageFileFormat::loadFrom (file);
    }

    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("zarn-display", {});

private:
    int pid = 0;
    juce::String number;
};

struct Geometry
{
    int x = 0, y = 0, width = 0, height = 0;
};

Geometry geometryOf (const PrivateDisplay& display, const juce::String& window)
{
    Geometry g;
    for (const auto& line : juce::StringArray::fromLines (display.run ("xdotool getwindowgeometry --shell " + window)))
    {
        const auto value = line.fromFirstOccurrenceOf ("=", false, false).getIntValue();
        if (line.startsWith ("X="))
            g.x = value;
        else if (line.startsWith ("Y="))
            g.y = value;
        else if (line.startsWith ("WIDTH="))
            g.width = value;
        else if (line.startsWith ("HEIGHT="))
            g.height = value;
    }
    return g;
}

int brightness (juce::Colour c)
{
    return c.getRed() + c.getGreen() + c.getBlue();
}

/** The darkest pixel of the 11 × 11 box about a point. */
int darkestAround (const juce::Image& image, juce::Point<int> centre)
{
    int darkest = 3 * 255;
    for (int y = centre.y - 5; y <= centre.y + 5; ++y)
        for (int x = centre.x - 5; x <= centre.x + 5; ++x)
            darkest = juce::jmin (darkest, brightness (image.getPixelAt (x, y)));
    return darkest;
}

/** What a window of width w shows in its header, at the editor's origin in the screenshot. */
void expectHeader (const juce::Image& screen, juce::Point<int> origin, int w)
{
    const auto at = [&] (int x, int y)
    { return origin + juce::Point<int> (x, y); };
    const auto x0 = (w - 616) / 2;
    const auto pale = darkestAround (screen, at (w - 96, 34)); // the gap between Reset and Add loop
    EXPECT_GT (pale, 450) << "width " << w;
    for (const auto& [name, x] : { std::pair<const char*, int> { "Start all", x0 + 18 }, { "Reset", w - 118 }, { "Add loop", w - 74 } })
        EXPECT_LT (darkestAround (screen, at (x, 34)), pale - 200) << name << " at width " << w;

    // The rule under the header, 12 px in from either side.
    for (const int x : { 12, w / 2, w - 13 })
    {
        const auto rule = brightness (screen.getPixelAt (at (x, 67).x, at (x, 67).y));
        EXPECT_LT (rule, brightness (screen.getPixelAt (at (x, 63).x, at (x, 63).y)) - 20) << x << " at width " << w;
    }
}
} // namespace

TEST (StandaloneWindow, OpensAt1200By760ResizesTo900By560AndItsFirstPromptAnswersEscape)
{
#ifndef ZARN_STANDALONE
    GTEST_SKIP() << "built without the Standalone's path";
#else
    const juce::File app (ZARN_STANDALONE);
    if (! app.existsAsFile())
        GTEST_SKIP() << "no Standalone at " << app.getFullPathName();
    for (const auto* program : { "Xvfb", "xdotool", "/usr/bin/import" })
        if (! installed (program))
            GTEST_SKIP() << program << " is not installed (scripts/install-deps.sh)";

    PrivateDisplay display;
    ASSERT_TRUE (display.isOpen());
    const auto home = display.folder.getChildFile ("home");
    home.createDirectory();
    const auto pid = display.run ("HOME='" + home.getFullPathName() + "' '" + app.getFullPathName() + "' >/dev/null 2>&1 & echo $!").getIntValue();
    ASSERT_GT (pid, 0);
    struct Stop
    {
        int pid;
        ~Stop() { ::kill (pid, SIGTERM); }
    } stop { pid };

    const auto window = display.run ("timeout 30 xdotool search --sync --onlyvisible --name '^zarn$'").upToFirstOccurrenceOf ("\n", false, false);
    ASSERT_TRUE (window.isNotEmpty()) << "no window";

    // A new user's window asks about the tour first; Escape from the keyboard declines it. (A
    // fresh virtual display may drop the first key events while it loads its key map, so the
    // key is pressed again until the prompt answers, a few times at most.)
    const auto settings = home.getChildFile (".config/zarn/zarn.settings");
    std::this_thread::sleep_for (std::chrono::milliseconds (500)); // the window settles on screen
    display.run ("xdotool windowfocus --sync " + window);
    std::this_thread::sleep_for (std::chrono::milliseconds (200)); // a few of the window's ticks
    bool answered = false;
    for (int attempt = 0; attempt < 8 && ! answered; ++attempt)
    {
        display.run ("xdotool key Escape");
        answered = eventually ([&]
                               { return settings.loadFileAsString().contains ("tourDone"); },
                               std::chrono::seconds (3));
    }
    EXPECT_TRUE (answered) << "Escape did not answer the prompt";

    // The Standalone frames the editor (its title bar, perhaps a notice above): the editor is
    // the bottom of the window inside an even border.
    auto g = geometryOf (display, window);
    const auto border = (g.width - 1200) / 2;
    ASSERT_GE (border, 0);
    ASSERT_GE (g.height - border - 760, 0);
    std::this_thread::sleep_for (std::chrono::milliseconds (200)); // the dialog's fade-out
    expectHeader (display.screenshot(), { g.x + border, g.y + g.height - border - 760 }, 1200);

    // Smaller, by the window's edge as a user would drag it.
    const auto chrome = g.height - 760;
    display.run ("xdotool windowsize --sync " + window + " " + juce::String (900 + 2 * border) + " " + juce::String (560 + chrome));
    ASSERT_TRUE (eventually ([&]
                             {
                                 g = geometryOf (display, window);
                                 return g.width == 900 + 2 * border; }));
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    expectHeader (display.screenshot(), { g.x + border, g.y + g.height - border - 560 }, 900);
#endif
}
