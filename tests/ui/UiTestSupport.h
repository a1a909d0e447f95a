#pragma once

#include "ui/XErrorTolerance.h"
#include "ui/look/ZarnLookAndFeel.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/file.h>
#include <thread>
#include <type_traits>
#include <unistd.h>

namespace juce::detail
{
// JUCE's own step of the message loop (Linux): the tests run no loop, so posted messages are
// delivered by calling it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace uitest
{
/** Delivers every message posted so far (and those they post in turn). */
inline void dispatchPendingMessages()
{
    while (juce::detail::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

/** Lets the message loop (timers, posted answers, the animator, X events) and other threads run
    until the condition holds, delivering what is pending at least once; false after the time
    given, so a broken build fails instead of hanging. */
inline bool runMessagesUntil (const std::function<bool()>& condition, std::chrono::milliseconds longest = std::chrono::seconds (20))
{
    const auto giveUp = std::chrono::steady_clock::now() + longest;
    for (;;)
    {
        dispatchPendingMessages();
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
}

/** Lets the message loop run for a while: for what must change nothing, or must settle. */
inline void runMessagesFor (int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
    static_cast<void> (runMessagesUntil ([end]
                                         { return std::chrono::steady_clock::now() >= end; }));
}

/** Counts the repaints that reach a component from itself or its children, on screen or not,
    and where they fall: the framework tells a component's cached image of every repaint. It
    paints the component as usual, so a counted view still shows in its parent's picture. */
class RepaintCounter final : public juce::CachedComponentImage
{
public:
    explicit RepaintCounter (juce::Component& componentToWatch) : component (componentToWatch) {}

    void paint (juce::Graphics& g) override { component.paintEntireComponent (g, false); }
    bool invalidateAll() override
    {
        ++count;
        ++wholeRepaints;
        areas.add (component.getLocalBounds());
        return true;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        ++count;
        areas.add (area);
        return true;
    }
    void releaseResources() override {}

    /** Forgets the repaints counted so far. */
    void clear()
    {
        count = 0;
        wholeRepaints = 0;
        areas.clear();
    }

    int count = 0;
    int wholeRepaints = 0;          // repaints of the whole component
    juce::RectangleList<int> areas; // what the repaints covered, in the component's coordinates

private:
    juce::Component& component;
};

/** Makes the component visible (a hidden one repaints nothing) and installs a counter on it,
    which the component owns from then on. */
inline RepaintCounter& countRepaints (juce::Component& component)
{
    component.setVisible (true);
    auto counter = std::make_unique<RepaintCounter> (component);
    auto& counting = *counter;
    component.setCachedComponentImage (counter.release());
    counting.clear(); // installing it repaints once
    return counting;
}

/** The smallest rectangle holding every pixel that differs between two images of one size;
    empty when none does. */
inline juce::Rectangle<int> differingBounds (const juce::Image& a, const juce::Image& b)
{
    juce::Rectangle<int> bounds;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                bounds = bounds.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : bounds.getUnion ({ x, y, 1, 1 });
    return bounds;
}

/** A component painted the way a window shows it after its first paint: again only where a
    repaint reached it (its own or a child's), over what the last paint left. The component is
    made visible (a hidden one repaints nothing) and buffered to an image for as long as this
    lives, and its image keeps the picture between paints as the window's does: what a change
    forgot to repaint stays there. A child moved or resized repaints only in a window on the
    display, so a test whose change moves children puts its window there. */
class IncrementalPicture
{
public:
    explicit IncrementalPicture (juce::Component& componentToPaint) : component (componentToPaint)
    {
        component.setVisible (true);
        component.setBufferedToImage (true);
        static_cast<void> (paintChanges());
    }

    ~IncrementalPicture() { component.setBufferedToImage (false); }

    /** What the component shows now: painted again where it was repainted since the last paint. */
    juce::Image paintChanges()
    {
        juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        component.getCachedComponentImage()->paint (g);
        return image;
    }

    /** What it shows after a repaint of all of it. */
    juce::Image paintAll()
    {
        component.getCachedComponentImage()->invalidateAll();
        return paintChanges();
    }

private:
    juce::Component& component;

    JUCE_DECLARE_NON_COPYABLE (IncrementalPicture)
};

/** Whether the component shows what a repaint of all of it would show: paints the changes and
    then all of it, and tells where the first pixel (top row first) differs and what the
    differing pixels span. */
inline testing::AssertionResult showsAsFullyRepainted (IncrementalPicture& picture)
{
    const auto shown = picture.paintChanges();
    const auto full = picture.paintAll();

    const auto stale = differingBounds (shown, full);
    if (stale.isEmpty())
        return testing::AssertionSuccess();

    // The first stale pixel, top row first, lies on the top row of what they span.
    auto first = stale.getPosition();
    while (shown.getPixelAt (first.x, first.y) == full.getPixelAt (first.x, first.y))
        ++first.x;

    return testing::AssertionFailure() << "the first stale pixel is at (" << first.x << ", " << first.y << "): it shows "
                                       << shown.getPixelAt (first.x, first.y).toDisplayString (true) << ", a full repaint "
                                       << full.getPixelAt (first.x, first.y).toDisplayString (true) << "; stale pixels span "
                                       << stale.toString();
}

/** The window's look installed as the default for one test, with the typeface cache emptied so
    that default fonts resolve to the embedded typefaces. */
class LookAndFeelScope
{
public:
    LookAndFeelScope()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        juce::Typeface::clearTypefaceCache();
    }

    ~LookAndFeelScope()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        juce::Typeface::clearTypefaceCache();
    }

    ZarnLookAndFeel lookAndFeel;
};

/** A test fixture with the window's look installed. */
class WithLook : public testing::Test
{
protected:
    LookAndFeelScope look;
};

/** The component painted on its own (with its children) into a transparent image at a pixel
    density. */
inline juce::Image render (juce::Component& component, float scale = 1.0f)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, scale);
}

/** An image of the given size with a custom painting, on a transparent background. */
template <typename Painter>
juce::Image paintImage (int width, int height, Painter&& painter, float scale = 1.0f)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) width * scale), juce::roundToInt ((float) height * scale),
                       true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    painter (g);
    return image;
}

/** The smallest rectangle holding every pixel whose alpha is above the threshold; empty when none. */
inline juce::Rectangle<int> paintedBounds (const juce::Image& image, int alphaThreshold = 0)
{
    juce::Rectangle<int> bounds;
    bool any = false;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > alphaThreshold)
            {
                const juce::Rectangle<int> pixel { x, y, 1, 1 };
                bounds = any ? bounds.getUnion (pixel) : pixel;
                any = true;
            }
    return bounds;
}

/** Whether two images have the same size and the same bytes in every pixel. */
inline bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y).getARGB() != b.getPixelAt (x, y).getARGB())
                return false;
    return true;
}

/** Holds the display's pointer and keyboard for one real-window test: ctest runs test processes side by side
    on one virtual display, and two tests moving its one pointer would click each other's windows.
    A lock file per display, held with flock, so a test that crashes lets go of it. */
class RealInputLock
{
public:
    RealInputLock()
    {
        const juce::String display = std::getenv ("DISPLAY") != nullptr ? std::getenv ("DISPLAY") : "";
        const auto path = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getChildFile ("zarn-real-input-" + display.retainCharacters ("0123456789") + ".lock");
        descriptor = ::open (path.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (descriptor >= 0)
            ::flock (descriptor, LOCK_EX);
    }

    ~RealInputLock()
    {
        if (descriptor >= 0)
            ::close (descriptor); // releases the lock
    }

private:
    int descriptor = -1;
};

/** Runs xdotool with the arguments (several commands may be chained); false when it failed. The
    display keeps receiving the events while xdotool runs; the message loop reads them afterwards,
    in order. */
inline bool xdotool (const juce::String& arguments)
{
    juce::ChildProcess process;
    juce::StringArray command { "xdotool" };
    command.addTokens (arguments, " ", "");
    command.removeEmptyStrings();
    return process.start (command) && process.waitForProcessToFinish (10000) && process.getExitCode() == 0;
}

/** A point of a component on the screen, as xdotool's "x y". */
template <typename Value>
juce::String onScreen (const juce::Component& component, juce::Point<Value> local)
{
    const auto p = component.localPointToGlobal (local).roundToInt();
    return juce::String (p.x) + " " + juce::String (p.y);
}

/** The same for a point in whole pixels, which may be written "{ x, y }". */
inline juce::String onScreen (const juce::Component& component, juce::Point<int> local)
{
    return onScreen<int> (component, local);
}

/** The centre of a component on the screen, as xdotool's "x y". */
inline juce::String onScreen (const juce::Component& component)
{
    return onScreen (component, component.getLocalBounds().getCentre());
}

/** What the X server shows now of a window, by its id ("root": the whole screen), read back with
    ImageMagick; a null image when that failed. */
inline juce::Image screenshot (const juce::String& window = "root")
{
    // A name of its own: the tests run in parallel processes, and two that looked for a free name
    // at once could both take the same one and read each other's half-written pictures.
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zarn-screen-" + juce::Uuid().toString() + ".png");
    juce::ChildProcess process;
    const bool ran = process.start (juce::StringArray { "/usr/bin/import", "-window", window, "png:" + file.getFullPathName() })
                     && process.waitForProcessToFinish (20000) && process.getExitCode() == 0;
    auto image = ran ? juce::ImageFileFormat::loadFrom (file) : juce::Image();
    file.deleteFile();
    return image;
}

/** What the X server shows now of a component's window on the desktop. */
inline juce::Image screenshot (juce::Component& window)
{
    const auto id = (juce::uint64) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle();
    return screenshot (juce::String (id));
}

/** Why a test driving a real window with xdotool cannot run here; empty when it can. */
inline juce::String whyNoRealInput()
{
    if (! haveDisplay())
        return "needs a display (the test script provides Xvfb)";
    if (! juce::File ("/usr/bin/xdotool").existsAsFile())
        return "needs xdotool";
    return {};
}

/** A press and release of the left button at a point of a window on the display, delivered
    through the window's peer as the display delivers them (the framework's own hit search,
    focus and mouse listeners included). Each click is stamped at least half a second after the
    last, so that two are never taken for a double click. */
inline void clickThroughPeer (juce::Component& window, juce::Point<int> at)
{
    static juce::int64 lastStamp = 0;
    const auto time = std::max (juce::Time::getCurrentTime().toMilliseconds(), lastStamp + 500);
    lastStamp = time + 5;
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr) << "the window is not on the display";
    const auto position = at.toFloat();
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, juce::ModifierKeys::leftButtonModifier,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, juce::ModifierKeys::noModifiers,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time + 5);
}

/** A point of a window where the click lands on an empty place around a field: what takes the
    click there holds the field (its panel, the panel's scrolling area, the field's row) and
    takes no keyboard focus itself. Searched from the bottom up, where panels leave their empty
    space; a failure when there is none. */
inline juce::Point<int> emptyPlaceAround (juce::Component& window, juce::Component& field)
{
    const auto area = window.getLocalBounds();
    for (int y = area.getBottom() - 1; y >= area.getY(); y -= 5)
        for (int x = area.getX(); x < area.getRight(); x += 5)
            if (auto* there = window.getComponentAt (x, y);
                there != nullptr && there != &window && there->isParentOf (&field) && ! there->getWantsKeyboardFocus())
                return { x, y };
    ADD_FAILURE() << "nothing empty around the field";
    return {};
}

/** Brings a window on the display to the front with the display's keyboard and waits until it
    has it: test processes side by side share the display, and a window of another one may
    have taken it. False when the window never got it.

    When the window had to be brought to the front, this also waits until the framework has read
    the display's word that the window has the keyboard. That word can lie unread in the
    connection's queue until more comes from the display (the reply that told us the window has
    the keyboard brought it in), and as it is read the framework hands the keyboard to the window
    itself unless a component inside had it before: a field clicked in between would lose it. A
    repaint makes the display answer, and the queue is read with the answer. */
inline bool takeDisplayKeyboard (juce::Component& window, std::chrono::milliseconds longest = std::chrono::seconds (5))
{
    bool broughtToFront = false;
    const auto taken = runMessagesUntil ([&window, &broughtToFront]
                                         {
                                             auto* peer = window.getPeer();
                                             if (peer != nullptr && ! peer->isFocused())
                                             {
                                                 window.toFront (true);
                                                 broughtToFront = true;
                                             }
                                             return peer != nullptr && peer->isFocused(); },
                                         longest);
    if (taken && broughtToFront)
        static_cast<void> (runMessagesUntil ([&window]
                                             {
                                                 window.repaint();
                                                 return window.hasKeyboardFocus (true); },
                                             std::chrono::seconds (1)));
    return taken;
}

/** A fixture for tests that put a window on the display without moving the pointer: skipped
    without a display, and holding the display's input from SetUp to TearDown all the same, since
    a window brought to the front takes the keyboard from a test that types. A derived fixture
    calls SetUp first and stops when the test was skipped; it closes its windows before calling
    TearDown. */
class OnDisplayTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (! haveDisplay())
            GTEST_SKIP() << "needs a display (the test script provides Xvfb)";
        inputLock = std::make_unique<RealInputLock>();
    }

    void TearDown() override
    {
        dispatchPendingMessages();
        inputLock.reset();
    }

private:
    std::unique_ptr<RealInputLock> inputLock;
};

/** A fixture for tests that drive a real window with xdotool: skipped where they cannot run, and
    holding the display's input from SetUp to TearDown. A derived fixture calls SetUp first and
    stops when the test was skipped; it closes its windows before calling TearDown. */
class RealInputTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (const auto why = whyNoRealInput(); why.isNotEmpty())
            GTEST_SKIP() << why;
        inputLock = std::make_unique<RealInputLock>();
    }

    void TearDown() override
    {
        if (inputLock != nullptr)
            static_cast<void> (xdotool ("mouseup 1 keyup ctrl")); // nothing a failed test held stays down
        dispatchPendingMessages();
        inputLock.reset();
    }

    /** Puts a window on the display in front of the others, waits until it shows, and lets it be
        mapped and exposed for the milliseconds given. */
    static void showOnScreen (juce::Component& window, int settleMilliseconds = 100)
    {
        if (! window.isOnDesktop())
            window.addToDesktop (0);
        window.setVisible (true);
        window.toFront (false);
        ASSERT_TRUE (runMessagesUntil ([&window]
                                       { return window.isShowing() && window.getPeer() != nullptr; }));
        runMessagesFor (settleMilliseconds);
    }

private:
    std::unique_ptr<RealInputLock> inputLock;
};

/** A fixture whose rig's editor is on the display from SetUp to TearDown; the derived fixture
    says how its rig is made. Over an OnDisplayTest the window is put up and left to show; over a
    RealInputTest, which drives it with xdotool, it is brought to the front and waited for. */
template <typename Rig, typename Base = OnDisplayTest>
class RigOnDisplayTest : public Base
{
protected:
    void SetUp() override
    {
        Base::SetUp();
        if (testing::Test::IsSkipped())
            return;
        rig = makeRig();
        if constexpr (std::is_base_of_v<RealInputTest, Base>)
        {
            ASSERT_NO_FATAL_FAILURE (Base::showOnScreen (*rig->editor));
        }
        else
        {
            rig->editor->addToDesktop (0);
            rig->editor->setVisible (true);
        }
    }

    void TearDown() override
    {
        if (rig != nullptr)
            rig->editor->removeFromDesktop();
        rig.reset();
        Base::TearDown();
    }

    virtual std::unique_ptr<Rig> makeRig() = 0;

    std::unique_ptr<Rig> rig;
};
} // namespace uitest
