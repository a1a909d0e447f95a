#pragma once

namespace uitest
{
/** Makes X errors non-fatal for the rest of the process, as a stand-alone JUCE application has
    them, so that tests can put windows on a bare virtual display. Safe to call more than once. */
void tolerateXErrors();
} // namespace uitest
