#pragma once

namespace uitest
{
/** Makes X errors non-fatal for the rest of the process, as a stand-alone JUCE application has
    them, so that tests can put windows on a bare virtual display. Safe to call more than once. */
void tolerateXErrors();

/** True when there is an X display to put windows on (the test script runs the tests under
    Xvfb); makes X errors non-fatal first, as a bare virtual display has no window manager. */
bool haveDisplay();
} // namespace uitest
