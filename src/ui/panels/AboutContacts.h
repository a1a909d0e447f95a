#pragma once

#include <juce_core/juce_core.h>

/** Where a musician finds the maker: the web address (with its scheme), the support e-mail
    address and the notice line of the About panel. An empty address hides its links. */
struct AboutContacts
{
    juce::String webAddress;
    juce::String supportAddress;
    juce::String notice;

    /** The addresses this build was made with: the CMake cache variables ZARN_WEB_ADDRESS,
        ZARN_SUPPORT_ADDRESS and ZARN_NOTICE, empty unless the build sets them. They are never
        written into the code. */
    [[nodiscard]] static AboutContacts ofThisBuild();
};
