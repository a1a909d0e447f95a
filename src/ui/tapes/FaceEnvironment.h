#pragma once

#include "platform/Platform.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** What a tape face and its keys ask of the world beyond the processor: the time, a delayed call
    and whether a mouse button is held. One value serves a face and its keys; tests give a face
    their own, so that hold-ins, marching dashes and the clock's extrapolation follow a time the
    test steps and a lost button release can be staged. Message thread only. */
struct FaceEnvironment
{
    /** Milliseconds of the shared time base (zarn::platform::nowMs). */
    std::function<double()> nowMs;

    /** Calls the function once, about delayMs from now, on the message thread. */
    std::function<void (int delayMs, std::function<void()>)> callAfter;

    /** Whether any mouse button is down now, as the operating system sees it. */
    std::function<bool()> mouseButtonHeld;

    /** The real clock, the framework's timer and the real mouse. */
    static const FaceEnvironment& system()
    {
        static const FaceEnvironment real {
            []
            { return zarn::platform::nowMs(); },
            [] (int delayMs, std::function<void()> call)
            { juce::Timer::callAfterDelay (delayMs, std::move (call)); },
            []
            { return juce::ModifierKeys::getCurrentModifiersRealtime().isAnyMouseButtonDown(); }
        };
        return real;
    }
};
