// The Standalone's real window on a virtual display of its own, driven with real X input
// (xdotool) and read back from screenshots (ImageMagick's import). A display of its own keeps
// other tests' windows from covering it or taking its keyboard.

#include "ui/Contrast.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
/** What a shell command printed (trimmed), and whether it ran and exited with status 0. */
struct ShellResult
{
    juce::String output;
    bool succeeded = false;
};

ShellResult runShell (const juce::String& command)
{
    ShellResult result;
    if (auto* pipe = popen (command.toRawUTF8(), "r"))
    {
        char chunk[256];
        for (std::size_t n; (n = std::fread (chunk, 1, sizeof (chunk), pipe)) > 0;)
            result.output += juce::String::fromUTF8 (chunk, (int) n);
        const auto status = pclose (pipe);
        result.succeeded = status != -1 && WIFEXITED (status) && WEXITSTATUS (status) == 0;
    }
    result.output = result.output.trim();
    return result;
}

/** Runs a shell command and returns what it printed. */
juce::String shell (const juce::String& command)
{
    return runShell (command).output;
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

    /** What a shell command run with this display prints. */
    [[nodiscard]] juce::String output (const juce::String& command) const { return shell (withDisplay (command)); }

    /** A shell command run with this display for what it does; false when it failed. */
    [[nodiscard]] bool run (const juce::String& command) const { return runShell (withDisplay (command)).succeeded; }

    [[nodiscard]] juce::Image screenshot() const
    {
        const auto file = folder.getChildFile ("screen.png");
        file.deleteFile();
        if (! run ("/usr/bin/import -window root png:'" + file.getFullPathName() + "'"))
            return {};
        return juce::ImageFileFormat::loadFrom (file);
    }

    // Named by the process, as ctest runs the tests of this file side by side: a name only
    // checked to be free could be taken by both before either made it.
    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getNonexistentChildFile ("zarn-display-" + juce::String ((int) ::getpid()), {});

private:
    [[nodiscard]] juce::String withDisplay (const juce::String& command) const { return "DISPLAY=:" + number + " " + command; }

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
    for (const auto& line : juce::StringArray::fromLines (display.output ("xdotool getwindowgeometry --shell " + window)))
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
/** The Standalone's file, or an empty one with the reason why it cannot be driven here. */
std::pair<juce::File, juce::String> standaloneApp()
{
#ifndef ZARN_STANDALONE
    return { {}, "built without the Standalone's path" };
#else
    const juce::File app (ZARN_STANDALONE);
    if (! app.existsAsFile())
        return { {}, "no Standalone at " + app.getFullPathName() };
    for (const auto* program : { "Xvfb", "xdotool", "/usr/bin/import" })
        if (! installed (program))
            return { {}, juce::String (program) + " is not installed (scripts/install-deps.sh)" };
    return { app, {} };
#endif
}

/** The Standalone running on a display with a home folder (and so a settings file) of its own,
    stopped with the object. */
class Standalone
{
public:
    Standalone (const PrivateDisplay& displayToUse, const juce::File& app, const juce::File& home) : display (displayToUse)
    {
        pid = display.output ("HOME='" + home.getFullPathName() + "' '" + app.getFullPathName() + "' >/dev/null 2>&1 & echo $!").getIntValue();
        if (pid > 0)
            window = display.output ("timeout 30 xdotool search --sync --onlyvisible --all --pid " + juce::String (pid) + " --name '^zarn$'")
                         .upToFirstOccurrenceOf ("\n", false, false); // this program's, not one still closing
    }

    ~Standalone() { stop(); }

    /** Ends the program and waits until its window has left the display. */
    void stop()
    {
        if (pid <= 0)
            return;
        ::kill (pid, SIGTERM);
        pid = 0;
        static_cast<void> (eventually ([this]
                                       { return display.output ("xdotool search --onlyvisible --name '^zarn$'").isEmpty(); }));
    }

    /** The editor's top-left on the display: the Standalone frames it with its title bar (and
        perhaps a notice) above and an even border around. */
    [[nodiscard]] juce::Point<int> editorOrigin (int editorWidth, int editorHeight) const
    {
        const auto g = geometryOf (display, window);
        const auto border = (g.width - editorWidth) / 2;
        return { g.x + border, g.y + g.height - border - editorHeight };
    }

    const PrivateDisplay& display;
    int pid = 0;
    juce::String window; // empty when no window came
};
} // namespace

/** A display of its own and a home folder on it for each test. */
class StandaloneWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        const auto [file, whyNot] = standaloneApp();
        if (whyNot.isNotEmpty())
            GTEST_SKIP() << whyNot;
        app = file;
        privateDisplay = std::make_unique<PrivateDisplay>();
        ASSERT_TRUE (privateDisplay->isOpen());
        home = privateDisplay->folder.getChildFile ("home");
        ASSERT_TRUE (home.createDirectory());
    }

    juce::File app;
    std::unique_ptr<PrivateDisplay> privateDisplay;
    juce::File home;
};

TEST_F (StandaloneWindow, OpensAt1200By760ResizesTo900By560AndItsFirstPromptAnswersEscape)
{
    const auto& display = *privateDisplay;
    Standalone standalone (display, app, home);
    ASSERT_GT (standalone.pid, 0);
    const auto window = standalone.window;
    ASSERT_TRUE (window.isNotEmpty()) << "no window";

    // A new user's window asks about the tour first; Escape from the keyboard declines it. (A
    // fresh virtual display may drop the first key events while it loads its key map, so the
    // key is pressed again until the prompt answers, a few times at most.)
    const auto settings = home.getChildFile (".config/zarn/zarn.settings");
    std::this_thread::sleep_for (std::chrono::milliseconds (500)); // the window settles on screen
    ASSERT_TRUE (display.run ("xdotool windowfocus --sync " + window));
    std::this_thread::sleep_for (std::chrono::milliseconds (200)); // a few of the window's ticks
    bool answered = false;
    for (int attempt = 0; attempt < 8 && ! answered; ++attempt)
    {
        ASSERT_TRUE (display.run ("xdotool key Escape"));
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
    ASSERT_TRUE (display.run ("xdotool windowsize --sync " + window + " " + juce::String (900 + 2 * border) + " " + juce::String (560 + chrome)));
    ASSERT_TRUE (eventually ([&]
                             {
                                 g = geometryOf (display, window);
                                 return g.width == 900 + 2 * border; }));
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    expectHeader (display.screenshot(), { g.x + border, g.y + g.height - border - 560 }, 900);
}

namespace
{
/** Whether two screenshots of the same size show the same pixels. */
bool samePicture (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds() || a.getFormat() != b.getFormat())
        return false;
    const juce::Image::BitmapData first (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData second (b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp (first.getLinePointer (y), second.getLinePointer (y), (std::size_t) (a.getWidth() * first.pixelStride)) != 0)
            return false;
    return true;
}

/** The Standalone's editor at 1200 × 760 as the display shows it, and the keys and clicks a user
    gives it. Every wait is for something seen on the screen or in the settings file. */
class EditorOnScreen
{
public:
    EditorOnScreen (const PrivateDisplay& displayToUse, const Standalone& app) : display (displayToUse), standalone (app) {}

    /** Finds the editor in the framed window and gives the window the keyboard. */
    void find()
    {
        origin = standalone.editorOrigin (1200, 760);
        EXPECT_TRUE (display.run ("xdotool windowfocus --sync " + standalone.window)) << "the window did not take the keyboard";
    }

    [[nodiscard]] juce::Image shot() const
    {
        return display.screenshot().getClippedImage ({ origin.x, origin.y, 1200, 760 }).createCopy();
    }

    /** Waits until two screenshots in a row are the same (openings and fades have ended), and
        returns the last. */
    [[nodiscard]] juce::Image settled() const
    {
        auto last = shot();
        static_cast<void> (eventually (
            [&]
            {
                auto next = shot();
                const auto same = samePicture (last, next);
                last = next;
                return same;
            },
            std::chrono::seconds (20)));
        return last;
    }

    /** Presses a key until the screen changes from what it showed before, a few times at most
        (a fresh display may drop the first key events while it loads its key map); false when
        it never changed. */
    bool pressUntilChanged (const juce::String& key, const juce::Image& before) const
    {
        for (int attempt = 0; attempt < 4; ++attempt)
        {
            if (! display.run ("xdotool windowfocus --sync " + standalone.window + " key " + key))
                continue;
            // Once keys arrive, a slow answer is waited for rather than pressed again: a second
            // press could take a second step.
            if (eventually ([&]
                            { return ! samePicture (before, shot()); },
                            std::chrono::seconds (keysArrive ? 30 : 5)))
                return keysArrive = true;
        }
        return false;
    }

    void click (juce::Point<int> at) const
    {
        EXPECT_TRUE (display.run ("xdotool mousemove --sync " + juce::String (origin.x + at.x) + " " + juce::String (origin.y + at.y) + " click 1"))
            << "no click at " << at.toString();
    }

    const PrivateDisplay& display;
    const Standalone& standalone;
    juce::Point<int> origin;
    mutable bool keysArrive = false;
};

// Places in the editor at 1200 × 760 that tell what it shows.
constexpr juce::Point<int> acceptButton { 740, 424 };   // inside a dialog's accept button, at the right of its row
constexpr juce::Point<int> farCorner { 1100, 600 };     // outside every highlight and card of the tour
constexpr juce::Point<int> firstCardsNext { 332, 513 }; // the first step's card sits under the tape at the top left
constexpr juce::Point<int> aboutTile { 545, 200 };      // the logo tile at the top of the About panel

bool dialogShows (const juce::Image& editor)
{
    return darkestAround (editor, acceptButton) < 250;
}

bool aboutShows (const juce::Image& editor)
{
    const auto c = editor.getPixelAt (aboutTile.x, aboutTile.y);
    return c.getBlue() > c.getGreen() + 60;
}
} // namespace

TEST_F (StandaloneWindow, ANewUsersTourRunsOnReturnAndIsNotOfferedAgainAndTheLogoOpensAbout)
{
    const auto& display = *privateDisplay;
    const auto settings = home.getChildFile (".config/zarn/zarn.settings");
    const auto tourDone = [&settings]
    { return settings.loadFileAsString().contains ("tourDone"); };

    {
        Standalone first (display, app, home);
        ASSERT_TRUE (first.window.isNotEmpty()) << "no window";
        EditorOnScreen editor (display, first);
        editor.find();

        // The prompt comes with the window's first ticks; Return answers "Yes".
        juce::Image screen;
        ASSERT_TRUE (eventually ([&]
                                 { return dialogShows (screen = editor.settled()); },
                                 std::chrono::seconds (20)))
            << "no tour prompt";
        const auto undimmed = brightness (screen.getPixelAt (farCorner.x, farCorner.y));
        ASSERT_TRUE (editor.pressUntilChanged ("Return", screen)) << "Return did not answer the prompt";
        screen = editor.settled();
        EXPECT_LT (brightness (screen.getPixelAt (farCorner.x, farCorner.y)), undimmed - 150) << "the tour dims the window";
        EXPECT_LT (darkestAround (screen, firstCardsNext), 250) << "the first step's card is under the tape";
        EXPECT_FALSE (tourDone());

        // Return goes on from every step; the last one ends the tour.
        int presses = 0;
        while (presses < 16 && ! tourDone())
        {
            ASSERT_TRUE (editor.pressUntilChanged ("Return", screen)) << "Return did nothing after " << presses << " steps";
            ++presses;
            screen = editor.settled();
            if (! tourDone())
            {
                EXPECT_LT (brightness (screen.getPixelAt (farCorner.x, farCorner.y)), undimmed - 150) << "step " << presses + 1;
            }
        }
        EXPECT_EQ (presses, 12) << "one Return for each step of a window with a tape";
        EXPECT_TRUE (dialogShows (screen)) << "the closing dialog";
        EXPECT_NEAR (brightness (screen.getPixelAt (farCorner.x, farCorner.y)), undimmed, 60) << "the shade has gone";

        // Return on "Let's loop" closes it.
        ASSERT_TRUE (editor.pressUntilChanged ("Return", screen));
        EXPECT_FALSE (dialogShows (editor.settled()));
    }
    EXPECT_TRUE (tourDone());

    Standalone second (display, app, home);
    ASSERT_TRUE (second.window.isNotEmpty()) << "no window the second time";
    EditorOnScreen editor (display, second);
    editor.find();
    auto screen = editor.settled();
    std::this_thread::sleep_for (std::chrono::seconds (1)); // some thirty ticks of the window
    screen = editor.settled();
    EXPECT_FALSE (dialogShows (screen)) << "the tour is offered once only";

    // The logo opens About; Escape closes it.
    ASSERT_FALSE (aboutShows (screen));
    bool opened = false;
    for (int attempt = 0; attempt < 3 && ! opened; ++attempt)
    {
        editor.click ({ 100, 34 });
        opened = eventually ([&]
                             { return aboutShows (editor.shot()); },
                             std::chrono::seconds (5));
    }
    ASSERT_TRUE (opened) << "a click on the logo did not open About";
    screen = editor.settled();
    ASSERT_TRUE (editor.pressUntilChanged ("Escape", screen));
    EXPECT_TRUE (eventually ([&]
                             { return ! aboutShows (editor.shot()); }))
        << "Escape did not close About";
}

TEST_F (StandaloneWindow, ItsTitleBarShowsTheTitleAndTheOptionsButtonReadably)
{
    const auto& display = *privateDisplay;
    Standalone standalone (display, app, home);
    ASSERT_TRUE (standalone.window.isNotEmpty()) << "no window";

    // The framework's title bar across the top of the window: its "Options" button at (8, 6),
    // 60 wide and 8 less high than the 26 px bar; the title in the middle.
    const auto g = geometryOf (display, standalone.window);
    const juce::Rectangle<int> options { g.x + 8, g.y + 6, 60, 18 };
    const juce::Rectangle<int> title { g.x + g.width / 2 - 30, g.y, 60, 26 };
    const juce::Point<int> bar { g.x + 90, g.y + 13 }; // between the button and the title
    double button = 1.0, name = 1.0;
    EXPECT_TRUE (eventually ([&]
                             {
                                 const auto screen = display.screenshot();
                                 const auto fill = screen.getPixelAt (bar.x, bar.y);
                                 button = contrast::strongestIn (screen, options, fill);
                                 name = contrast::strongestIn (screen, title, fill);
                                 return button >= contrast::readable && name >= contrast::readable; }))
        << "contrast of Options " << button << ", of the title " << name;
}
