#include "ui/XErrorTolerance.h"

#include <X11/Xlib.h>
#include <cstdlib>
#include <dlfcn.h>

namespace
{
int ignoreError (Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

namespace uitest
{
void tolerateXErrors()
{
    // JUCE installs a forgiving X error handler only in stand-alone applications; a plug-in
    // lives with its host's. A bare Xvfb has no window manager, so some atoms JUCE only looks up
    // (WM_PROTOCOLS and others) do not exist, and Xlib's default handler ends the process on the
    // first BadAtom. JUCE loads libX11 itself; the handler is that library's, process-wide.
    static const bool installed = []
    {
        auto* library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL);
        if (library == nullptr)
            return false;
        using SetErrorHandler = XErrorHandler (*) (XErrorHandler);
        auto* setErrorHandler = reinterpret_cast<SetErrorHandler> (dlsym (library, "XSetErrorHandler"));
        if (setErrorHandler == nullptr)
            return false;
        setErrorHandler (ignoreError);
        return true;
    }();
    (void) installed;
}

bool haveDisplay()
{
    const auto* display = std::getenv ("DISPLAY");
    if (display == nullptr || *display == 0)
        return false;
    tolerateXErrors();
    return true;
}
} // namespace uitest
