#pragma once

#include "core/OutsideXml.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

/** The one way XML from outside the process (a host's chunk, the settings file) reaches the
    framework's parser: only text that passes OutsideXml::screen is parsed. Any thread. */
namespace ScreenedXml
{
/** The text parsed when it passes the screen with these limits; nullptr when it is refused or
    is no XML. */
[[nodiscard]] std::unique_ptr<juce::XmlElement> parse (const char* text, std::size_t size,
                                                       const OutsideXml::Limits& limits = OutsideXml::projectLimits);
} // namespace ScreenedXml
