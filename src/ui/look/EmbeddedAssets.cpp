/*
 * Hands out the plug-in's embedded typefaces and pictures, each built from its bundled bytes on
 * its first request and then held in a function-local static for the rest of the process. Later
 * calls return the same typeface pointer, or an image that shares the pixels decoded the first
 * time.
 */
#include "ui/look/EmbeddedAssets.h"

#include "BinaryData.h"

namespace
{
juce::Typeface::Ptr makeTypeface (const char* data, int size)
{
    // The bundled size arrives as an int and is cast to size_t, as the typeface loader takes it.
    return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
}
} // namespace

juce::Typeface::Ptr embeddedTypeface (EmbeddedFont font)
{
    // Each typeface is built on its first request only: parsing a font file costs far more
    // than a lookup, and fonts are asked for on every paint.
    switch (font)
    {
        case EmbeddedFont::geistRegular:
        {
            // C++ guarantees that a function-local static is initialised once even if two threads
            // reach it together, so the file is parsed once.
            static const auto typeface = makeTypeface (BinaryData::GeistRegular_ttf, BinaryData::GeistRegular_ttfSize);
            return typeface;
        }
        case EmbeddedFont::geistMedium:
        {
            static const auto typeface = makeTypeface (BinaryData::GeistMedium_ttf, BinaryData::GeistMedium_ttfSize);
            return typeface;
        }
        case EmbeddedFont::geistSemiBold:
        {
            static const auto typeface = makeTypeface (BinaryData::GeistSemiBold_ttf, BinaryData::GeistSemiBold_ttfSize);
            return typeface;
        }
        case EmbeddedFont::monaSansRegular:
        {
            static const auto typeface = makeTypeface (BinaryData::MonaSansRegular_ttf, BinaryData::MonaSansRegular_ttfSize);
            return typeface;
        }
        case EmbeddedFont::dseg7ClassicBold:
        {
            static const auto typeface = makeTypeface (BinaryData::DSEG7ClassicBold_ttf, BinaryData::DSEG7ClassicBold_ttfSize);
            return typeface;
        }
    }
    // Reached only for a value outside the listed enumerators, which gets a null typeface.
    return {};
}

juce::Image embeddedLogo()
{
    // Being static, a picture that fails to decode stays invalid for the life of the process;
    // decoding is never tried again.
    static const auto logo = juce::ImageFileFormat::loadFrom (BinaryData::zarnlogo_png, (size_t) BinaryData::zarnlogo_pngSize);
    return logo;
}

juce::Image embeddedTapeShell()
{
    static const auto shell = juce::ImageFileFormat::loadFrom (BinaryData::tapeshell_png, (size_t) BinaryData::tapeshell_pngSize);
    return shell;
}

juce::Image embeddedTapeReel()
{
    static const auto reel = juce::ImageFileFormat::loadFrom (BinaryData::tapereel_png, (size_t) BinaryData::tapereel_pngSize);
    return reel;
}
