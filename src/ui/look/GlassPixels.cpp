#include "ui/look/GlassPixels.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ZARN_GLASS_SSE2 1
#else
#define ZARN_GLASS_SSE2 0
#endif

// The widest loops also have a 256-bit form, chosen at run time on processors that have AVX2;
// GCC and Clang compile it for that target alone.
#if ZARN_GLASS_SSE2 && defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define ZARN_GLASS_AVX2 1
#define ZARN_AVX2_TARGET __attribute__ ((target ("avx2")))
#else
#define ZARN_GLASS_AVX2 0
#endif

namespace glasspixels
{
namespace
{
constexpr int alphaIndex = juce::PixelARGB::indexA;
static_assert (alphaIndex == 3, "the vector kernels take alpha from the last byte of each pixel");

constexpr int stretchBias = 32768; // the horizontal halves are kept less this, in 16 signed bits

/** dest = src blended over dest. */
inline void blendPixel (std::uint8_t* dest, const std::uint8_t* src) noexcept
{
    const auto inverse = 256 - (int) src[alphaIndex];
    for (int c = 0; c < 4; ++c)
        dest[c] = (std::uint8_t) std::min (255, (int) src[c] + (((int) dest[c] * inverse) >> 8));
}

/** dest = src blended over dest through a clip of level 1 to 254. */
inline void blendPixelAt (std::uint8_t* dest, const std::uint8_t* src, int level) noexcept
{
    std::uint8_t scaled[4];
    for (int c = 0; c < 4; ++c)
        scaled[c] = (std::uint8_t) (((int) src[c] * level) >> 8);
    blendPixel (dest, scaled);
}

/** One channel of a stretched pixel from its two horizontal halves. */
inline std::uint8_t mixChannel (int upper, int lower, int weight) noexcept
{
    return (std::uint8_t) (((256 - weight) * (upper + stretchBias) + weight * (lower + stretchBias) + 32768) >> 16);
}

inline void mixPixel (std::uint8_t* out, const std::int16_t* upper, const std::int16_t* lower, int weight) noexcept
{
    for (int c = 0; c < 4; ++c)
        out[c] = mixChannel (upper[c], lower[c], weight);
}

#if ZARN_GLASS_SSE2
inline __m128i loadPixel (const std::uint8_t* p) noexcept
{
    std::int32_t v;
    std::memcpy (&v, p, 4);
    return _mm_cvtsi32_si128 (v);
}

inline void storePixel (std::uint8_t* p, __m128i v) noexcept
{
    const auto bits = _mm_cvtsi128_si32 (v);
    std::memcpy (p, &bits, 4);
}

/** Two pixels' alpha, spread over their four channels (16-bit lanes). */
inline __m128i spreadAlpha (__m128i pixels) noexcept
{
    return _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (pixels, 0xff), 0xff);
}

/** src blended over dest, two pixels in 16-bit lanes; the result may exceed 255 (not clamped). */
inline __m128i blendLanes (__m128i dest, __m128i src) noexcept
{
    const auto inverse = _mm_sub_epi16 (_mm_set1_epi16 (256), spreadAlpha (src));
    return _mm_add_epi16 (src, _mm_srli_epi16 (_mm_mullo_epi16 (dest, inverse), 8));
}

/** Two stretched pixels (16-bit lanes) from eight 16-bit halves of each row. */
inline __m128i mixLanes (__m128i upper, __m128i lower, __m128i weights) noexcept
{
    const auto bias = _mm_set1_epi32 (stretchBias * 256 + 32768);
    const auto first = _mm_srli_epi32 (_mm_add_epi32 (_mm_madd_epi16 (_mm_unpacklo_epi16 (upper, lower), weights), bias), 16);
    const auto second = _mm_srli_epi32 (_mm_add_epi32 (_mm_madd_epi16 (_mm_unpackhi_epi16 (upper, lower), weights), bias), 16);
    return _mm_packs_epi32 (first, second);
}

inline __m128i pairWeights (int weight) noexcept
{
    return _mm_set1_epi32 ((std::int32_t) (((std::uint32_t) weight << 16) | (std::uint32_t) (256 - weight)));
}
#endif

#if ZARN_GLASS_AVX2
bool wideVectors = juce::SystemStats::hasAVX2();

// The same steps as the 128-bit helpers above, on two of their registers side by side.
ZARN_AVX2_TARGET inline __m256i spreadAlpha (__m256i pixels) noexcept
{
    return _mm256_shufflehi_epi16 (_mm256_shufflelo_epi16 (pixels, 0xff), 0xff);
}

ZARN_AVX2_TARGET inline __m256i blendLanes (__m256i dest, __m256i src) noexcept
{
    const auto inverse = _mm256_sub_epi16 (_mm256_set1_epi16 (256), spreadAlpha (src));
    return _mm256_add_epi16 (src, _mm256_srli_epi16 (_mm256_mullo_epi16 (dest, inverse), 8));
}

ZARN_AVX2_TARGET inline __m256i mixLanes (__m256i upper, __m256i lower, __m256i weights) noexcept
{
    const auto bias = _mm256_set1_epi32 (stretchBias * 256 + 32768);
    const auto first = _mm256_srli_epi32 (_mm256_add_epi32 (_mm256_madd_epi16 (_mm256_unpacklo_epi16 (upper, lower), weights), bias), 16);
    const auto second = _mm256_srli_epi32 (_mm256_add_epi32 (_mm256_madd_epi16 (_mm256_unpackhi_epi16 (upper, lower), weights), bias), 16);
    return _mm256_packs_epi32 (first, second);
}

ZARN_AVX2_TARGET inline __m256i pairWeightsWide (int weight) noexcept
{
    return _mm256_set1_epi32 ((std::int32_t) (((std::uint32_t) weight << 16) | (std::uint32_t) (256 - weight)));
}

/** Packs two registers of 16-bit lanes into bytes, in order (the 256-bit pack works per half). */
ZARN_AVX2_TARGET inline __m256i packInOrder (__m256i first, __m256i second) noexcept
{
    return _mm256_permute4x64_epi64 (_mm256_packus_epi16 (first, second), _MM_SHUFFLE (3, 1, 2, 0));
}

/** Sixteen bytes widened to sixteen 16-bit lanes. */
ZARN_AVX2_TARGET inline __m256i widenBytes (const std::uint8_t* p) noexcept
{
    return _mm256_cvtepu8_epi16 (_mm_loadu_si128 ((const __m128i*) p));
}

/** mixRows over whole blocks of eight pixels; returns how many pixels it did. */
ZARN_AVX2_TARGET int mixRowsWide (const std::int16_t* upper, const std::int16_t* lower, int weight, std::uint8_t* out, int pixels)
{
    const auto weights = pairWeightsWide (weight);
    int i = 0;
    for (; i + 8 <= pixels; i += 8)
    {
        const auto first = mixLanes (_mm256_loadu_si256 ((const __m256i*) (upper + 4 * i)), _mm256_loadu_si256 ((const __m256i*) (lower + 4 * i)), weights);
        const auto second = mixLanes (_mm256_loadu_si256 ((const __m256i*) (upper + 4 * i + 16)), _mm256_loadu_si256 ((const __m256i*) (lower + 4 * i + 16)), weights);
        _mm256_storeu_si256 ((__m256i*) (out + 4 * i), packInOrder (first, second));
    }
    return i;
}

/** Four pixels of composeRun in 16-bit lanes. */
ZARN_AVX2_TARGET inline __m256i composeFour (const std::uint8_t* backdrop, const std::int16_t* upper, const std::int16_t* lower,
                                             __m256i weights, const std::uint8_t* veil) noexcept
{
    const auto sibling = mixLanes (_mm256_loadu_si256 ((const __m256i*) upper), _mm256_loadu_si256 ((const __m256i*) lower), weights);
    const auto back = _mm256_cvtepu8_epi16 (_mm_loadu_si128 ((const __m128i*) backdrop));
    const auto glass = _mm256_min_epi16 (blendLanes (back, sibling), _mm256_set1_epi16 (255));
    return blendLanes (glass, _mm256_cvtepu8_epi16 (_mm_loadu_si128 ((const __m128i*) veil)));
}

/** composeRun over whole blocks of eight pixels; returns how many pixels it did. */
ZARN_AVX2_TARGET int composeRunWide (std::uint8_t* out, const std::uint8_t* backdrop, const std::int16_t* upper,
                                     const std::int16_t* lower, int weight, const std::uint8_t* veil, int pixels)
{
    const auto weights = pairWeightsWide (weight);
    int i = 0;
    for (; i + 8 <= pixels; i += 8)
    {
        const auto first = composeFour (backdrop + 4 * i, upper + 4 * i, lower + 4 * i, weights, veil + 4 * i);
        const auto second = composeFour (backdrop + 4 * i + 16, upper + 4 * i + 16, lower + 4 * i + 16, weights, veil + 4 * i + 16);
        _mm256_storeu_si256 ((__m256i*) (out + 4 * i), packInOrder (first, second));
    }
    return i;
}

/** The narrow column sums' emitAndStep over whole blocks of 32 bytes; returns how many it did. */
ZARN_AVX2_TARGET int emitAndStepWide (std::uint16_t* sums, std::uint8_t* out, const std::uint8_t* added, const std::uint8_t* removed,
                                      int count, int radius, std::uint16_t multiplier)
{
    const auto rounding = _mm256_set1_epi16 ((short) radius);
    const auto factor = _mm256_set1_epi16 ((short) multiplier);
    int i = 0;
    for (; i + 32 <= count; i += 32)
    {
        auto* lowSums = (__m256i*) (sums + i);
        auto* highSums = (__m256i*) (sums + i + 16);
        const auto low = _mm256_loadu_si256 (lowSums);
        const auto high = _mm256_loadu_si256 (highSums);
        const auto lowMeans = _mm256_mulhi_epu16 (_mm256_add_epi16 (low, rounding), factor);
        const auto highMeans = _mm256_mulhi_epu16 (_mm256_add_epi16 (high, rounding), factor);
        _mm256_storeu_si256 ((__m256i*) (out + i), packInOrder (lowMeans, highMeans));
        _mm256_storeu_si256 (lowSums, _mm256_sub_epi16 (_mm256_add_epi16 (low, widenBytes (added + i)), widenBytes (removed + i)));
        _mm256_storeu_si256 (highSums, _mm256_sub_epi16 (_mm256_add_epi16 (high, widenBytes (added + i + 16)), widenBytes (removed + i + 16)));
    }
    return i;
}
#endif
} // namespace

//==============================================================================
BoxDivider::BoxDivider (int r)
    : radius (r)
{
    const auto window = (std::uint64_t) (2 * r + 1);
    wideFactor = (((std::uint64_t) 1 << 32) + window - 1) / window;

    // A 16-bit reciprocal m = ceil (65536 / d) is exact for every sum + r up to 255 d + r when
    // 255 (m d − 65536) + (d − 1) m < 65536 (quotient 255, remainder d − 1 at worst).
    if (r >= 1)
    {
        const auto d = (std::int64_t) window;
        const auto m = (65536 + d - 1) / d;
        narrow = 255 * d + r < 65536 && 255 * (m * d - 65536) + (d - 1) * m < 65536;
        narrowFactor = narrow ? (std::uint16_t) m : 0;
    }
}

void boxRow (const std::uint8_t* paddedRow, std::uint8_t* out, int width, const BoxDivider& divide)
{
    const auto r = divide.getRadius();
#if ZARN_GLASS_SSE2
    if (divide.isNarrow())
    {
        const auto zero = _mm_setzero_si128();
        const auto rounding = _mm_set1_epi16 ((short) r);
        const auto factor = _mm_set1_epi16 ((short) divide.narrowMultiplier());
        const auto widen = [zero] (const std::uint8_t* p)
        { return _mm_unpacklo_epi8 (loadPixel (p), zero); };

        // The window sum of pixel k, in both halves of a register.
        auto sum = zero;
        for (int k = -r; k <= r; ++k)
            sum = _mm_add_epi16 (sum, widen (paddedRow + 4 * k));
        sum = _mm_unpacklo_epi64 (sum, sum);

        // Four pixels a step. With d_k = in[k + r + 1] − in[k − r] the changes of the sum, the
        // sums of k … k + 3 are sum + (0, d_k) and sum + (d_k + d_(k+1), d_k + d_(k+1) + d_(k+2)),
        // and sum moves on by all four changes: worked out apart from sum, so that each step
        // waits on one addition only.
        const auto highHalf = [] (__m128i v)
        { return _mm_shuffle_epi32 (v, _MM_SHUFFLE (3, 2, 3, 2)); };
        int k = 0;
        for (; k + 4 <= width; k += 4)
        {
            const auto added = _mm_loadu_si128 ((const __m128i*) (paddedRow + 4 * (k + r + 1)));
            const auto removed = _mm_loadu_si128 ((const __m128i*) (paddedRow + 4 * (k - r)));
            const auto firstChanges = _mm_sub_epi16 (_mm_unpacklo_epi8 (added, zero), _mm_unpacklo_epi8 (removed, zero));
            const auto secondChanges = _mm_sub_epi16 (_mm_unpackhi_epi8 (added, zero), _mm_unpackhi_epi8 (removed, zero));
            const auto firstOffsets = _mm_slli_si128 (firstChanges, 8);
            const auto secondOffsets = _mm_add_epi16 (highHalf (_mm_add_epi16 (firstChanges, firstOffsets)), _mm_slli_si128 (secondChanges, 8));
            const auto allChanges = highHalf (_mm_add_epi16 (secondOffsets, secondChanges));

            const auto firstMeans = _mm_mulhi_epu16 (_mm_add_epi16 (_mm_add_epi16 (sum, firstOffsets), rounding), factor);
            const auto secondMeans = _mm_mulhi_epu16 (_mm_add_epi16 (_mm_add_epi16 (sum, secondOffsets), rounding), factor);
            _mm_storeu_si128 ((__m128i*) (out + 4 * k), _mm_packus_epi16 (firstMeans, secondMeans));
            sum = _mm_add_epi16 (sum, allChanges);
        }
        for (; k < width; ++k)
        {
            const auto mean = _mm_mulhi_epu16 (_mm_add_epi16 (sum, rounding), factor);
            storePixel (out + 4 * k, _mm_packus_epi16 (mean, mean));
            sum = _mm_sub_epi16 (_mm_add_epi16 (sum, widen (paddedRow + 4 * (k + r + 1))), widen (paddedRow + 4 * (k - r)));
        }
        return;
    }
#endif

    std::uint32_t sum[4] = {};
    for (int k = -r; k <= r; ++k)
        for (int c = 0; c < 4; ++c)
            sum[c] += paddedRow[4 * k + c];

    for (int k = 0; k < width; ++k)
    {
        const auto* added = paddedRow + 4 * (k + r + 1);
        const auto* removed = paddedRow + 4 * (k - r);
        for (int c = 0; c < 4; ++c)
        {
            out[4 * k + c] = divide (sum[c]);
            sum[c] += (std::uint32_t) added[c] - (std::uint32_t) removed[c];
        }
    }
}

//==============================================================================
void BoxColumns::start (int bytes, const BoxDivider& divider)
{
    divide = &divider;
    count = bytes;
    if (divider.isNarrow())
        narrowSums.assign ((std::size_t) bytes, 0);
    else
        wideSums.assign ((std::size_t) bytes, 0);
}

void BoxColumns::add (const std::uint8_t* row) noexcept
{
    if (divide->isNarrow())
        for (int i = 0; i < count; ++i)
            narrowSums[(std::size_t) i] = (std::uint16_t) (narrowSums[(std::size_t) i] + row[i]);
    else
        for (int i = 0; i < count; ++i)
            wideSums[(std::size_t) i] += row[i];
}

void BoxColumns::emitAndStep (std::uint8_t* out, const std::uint8_t* added, const std::uint8_t* removed) noexcept
{
    int i = 0;
    if (divide->isNarrow())
    {
        auto* sums = narrowSums.data();
#if ZARN_GLASS_AVX2
        if (wideVectors)
            i = emitAndStepWide (sums, out, added, removed, count, divide->getRadius(), divide->narrowMultiplier());
#endif
#if ZARN_GLASS_SSE2
        const auto zero = _mm_setzero_si128();
        const auto rounding = _mm_set1_epi16 ((short) divide->getRadius());
        const auto factor = _mm_set1_epi16 ((short) divide->narrowMultiplier());
        for (; i + 16 <= count; i += 16)
        {
            auto* lowSums = (__m128i*) (sums + i);
            auto* highSums = (__m128i*) (sums + i + 8);
            const auto low = _mm_loadu_si128 (lowSums);
            const auto high = _mm_loadu_si128 (highSums);
            const auto lowMeans = _mm_mulhi_epu16 (_mm_add_epi16 (low, rounding), factor);
            const auto highMeans = _mm_mulhi_epu16 (_mm_add_epi16 (high, rounding), factor);
            _mm_storeu_si128 ((__m128i*) (out + i), _mm_packus_epi16 (lowMeans, highMeans));

            const auto in = _mm_loadu_si128 ((const __m128i*) (added + i));
            const auto gone = _mm_loadu_si128 ((const __m128i*) (removed + i));
            _mm_storeu_si128 (lowSums, _mm_sub_epi16 (_mm_add_epi16 (low, _mm_unpacklo_epi8 (in, zero)), _mm_unpacklo_epi8 (gone, zero)));
            _mm_storeu_si128 (highSums, _mm_sub_epi16 (_mm_add_epi16 (high, _mm_unpackhi_epi8 (in, zero)), _mm_unpackhi_epi8 (gone, zero)));
        }
#endif
        for (; i < count; ++i)
        {
            out[i] = (*divide) (sums[i]);
            sums[i] = (std::uint16_t) (sums[i] + added[i] - removed[i]);
        }
        return;
    }

    for (; i < count; ++i)
    {
        auto& sum = wideSums[(std::size_t) i];
        out[i] = (*divide) (sum);
        sum += (std::uint32_t) added[i] - (std::uint32_t) removed[i];
    }
}

//==============================================================================
void StretchAxis::set (int sourceLength, int destinationLength, double factor)
{
    const auto size = (std::size_t) destinationLength;
    firsts.resize (size);
    seconds.resize (size);
    weights.resize (size);
    paired.resize (size * 8);

    // The renderer finds the source position of the centre of each destination pixel, in 1/256
    // source pixels and half a source pixel back (so that the weight falls between pixel centres),
    // by stepping evenly from the start of a span to its end: here one span across the whole row.
    const auto last = sourceLength - 1;
    const auto inverse = (float) (1.0 / factor);
    const auto start = (int) (0.5f * inverse * 256.0f);
    const auto end = (int) (((float) destinationLength + 0.5f) * inverse * 256.0f);
    auto step = (end - start) / destinationLength;
    auto remainder = (end - start) % destinationLength;
    auto modulo = remainder;
    if (modulo <= 0)
    {
        modulo += destinationLength;
        remainder += destinationLength;
        --step;
    }
    modulo -= destinationLength;
    auto position = start - 128;
    for (int i = 0; i < destinationLength; ++i)
    {
        if (i > 0)
        {
            modulo += remainder;
            position += step;
            if (modulo > 0)
            {
                modulo -= destinationLength;
                ++position;
            }
        }
        const auto pixel = (int) std::floor (position / 256.0);
        const auto weight = position - pixel * 256;
        const auto index = (std::size_t) i;
        firsts[index] = juce::jlimit (0, last, pixel);
        seconds[index] = juce::jlimit (0, last, pixel + 1);
        weights[index] = weight;
        for (std::size_t c = 0; c < 4; ++c)
        {
            paired[index * 8 + 2 * c] = (std::int16_t) (256 - weight);
            paired[index * 8 + 2 * c + 1] = (std::int16_t) weight;
        }
    }

    doubling = destinationLength == 2 * sourceLength && sourceLength >= 4;
    for (int m = 1; doubling && m + 1 < sourceLength; ++m)
        doubling = first (2 * m) == m - 1 && weight (2 * m) == 192 && first (2 * m + 1) == m && weight (2 * m + 1) == 64;
}

namespace
{
/** stretchRow by looking up where each destination pixel samples. */
void stretchRowByTable (const std::uint8_t* sourceRow, std::int16_t* out, const StretchAxis& axis, int from, int to)
{
    int i = from;
#if ZARN_GLASS_SSE2
    const auto zero = _mm_setzero_si128();
    const auto bias = _mm_set1_epi32 (stretchBias);
    const auto* weights = axis.pairedWeights();
    const auto half = [&] (int index)
    {
        const auto first = _mm_unpacklo_epi8 (loadPixel (sourceRow + 4 * axis.first (index)), zero);
        const auto second = _mm_unpacklo_epi8 (loadPixel (sourceRow + 4 * axis.second (index)), zero);
        const auto w = _mm_loadu_si128 ((const __m128i*) (weights + 8 * index));
        return _mm_sub_epi32 (_mm_madd_epi16 (_mm_unpacklo_epi16 (first, second), w), bias);
    };
    for (; i + 2 <= to; i += 2)
        _mm_storeu_si128 ((__m128i*) (out + 4 * i), _mm_packs_epi32 (half (i), half (i + 1)));
#endif
    for (; i < to; ++i)
    {
        const auto* first = sourceRow + 4 * axis.first (i);
        const auto* second = sourceRow + 4 * axis.second (i);
        const auto weight = axis.weight (i);
        for (int c = 0; c < 4; ++c)
            out[4 * i + c] = (std::int16_t) ((256 - weight) * first[c] + weight * second[c] - stretchBias);
    }
}
} // namespace

void stretchRow (const std::uint8_t* sourceRow, std::int16_t* out, const StretchAxis& axis, int from, int to)
{
#if ZARN_GLASS_SSE2
    if (axis.isDoubling())
    {
        // Four destination pixels 2m … 2m + 3 from source pixels m − 1 … m + 2 at a time, without
        // looking up where each samples: 64 and 192 times neighbours, in 16 bits. Near the ends,
        // where samples are clamped, by the table.
        auto start = juce::jmax (from, 2);
        start = juce::jmin (to, start + (start & 1));
        stretchRowByTable (sourceRow, out, axis, from, start);

        const auto zero = _mm_setzero_si128();
        const auto flip = _mm_set1_epi16 ((short) 0x8000); // less 32768, in 16 bits
        const auto light = _mm_set1_epi16 (64);
        const auto heavy = _mm_set1_epi16 (192);
        auto i = start;
        for (; i + 4 <= to && axis.second (i + 3) == i / 2 + 2; i += 4)
        {
            const auto pixels = _mm_loadu_si128 ((const __m128i*) (sourceRow + 4 * (i / 2 - 1)));
            const auto before = _mm_unpacklo_epi8 (pixels, zero); // m − 1, m
            const auto after = _mm_unpackhi_epi8 (pixels, zero);  // m + 1, m + 2
            const auto middle = _mm_or_si128 (_mm_srli_si128 (before, 8), _mm_slli_si128 (after, 8));
            const auto even = _mm_add_epi16 (_mm_mullo_epi16 (before, light), _mm_mullo_epi16 (middle, heavy)); // 2m, 2m + 2
            const auto odd = _mm_add_epi16 (_mm_mullo_epi16 (middle, heavy), _mm_mullo_epi16 (after, light));   // 2m + 1, 2m + 3
            _mm_storeu_si128 ((__m128i*) (out + 4 * i), _mm_xor_si128 (_mm_unpacklo_epi64 (even, odd), flip));
            _mm_storeu_si128 ((__m128i*) (out + 4 * i + 8), _mm_xor_si128 (_mm_unpackhi_epi64 (even, odd), flip));
        }
        stretchRowByTable (sourceRow, out, axis, i, to);
        return;
    }
#endif
    stretchRowByTable (sourceRow, out, axis, from, to);
}

void mixRows (const std::int16_t* upper, const std::int16_t* lower, int weight, std::uint8_t* out, int pixels)
{
    int i = 0;
#if ZARN_GLASS_AVX2
    if (wideVectors)
        i = mixRowsWide (upper, lower, weight, out, pixels);
#endif
#if ZARN_GLASS_SSE2
    const auto weights = pairWeights (weight);
    for (; i + 4 <= pixels; i += 4)
    {
        const auto first = mixLanes (_mm_loadu_si128 ((const __m128i*) (upper + 4 * i)), _mm_loadu_si128 ((const __m128i*) (lower + 4 * i)), weights);
        const auto second = mixLanes (_mm_loadu_si128 ((const __m128i*) (upper + 4 * i + 8)), _mm_loadu_si128 ((const __m128i*) (lower + 4 * i + 8)), weights);
        _mm_storeu_si128 ((__m128i*) (out + 4 * i), _mm_packus_epi16 (first, second));
    }
#endif
    for (; i < pixels; ++i)
        mixPixel (out + 4 * i, upper + 4 * i, lower + 4 * i, weight);
}

void composeRun (std::uint8_t* out, const std::uint8_t* backdrop, const std::int16_t* upper,
                 const std::int16_t* lower, int weight, const std::uint8_t* veil, int pixels)
{
    int i = 0;
#if ZARN_GLASS_AVX2
    if (wideVectors)
        i = composeRunWide (out, backdrop, upper, lower, weight, veil, pixels);
#endif
#if ZARN_GLASS_SSE2
    const auto zero = _mm_setzero_si128();
    const auto maximum = _mm_set1_epi16 (255);
    const auto weights = pairWeights (weight);
    // Two pixels in 16-bit lanes: the stretched sibling pixels over the backdrop, the veil over that.
    const auto twoPixels = [&] (int at)
    {
        const auto sibling = mixLanes (_mm_loadu_si128 ((const __m128i*) (upper + 4 * at)), _mm_loadu_si128 ((const __m128i*) (lower + 4 * at)), weights);
        const auto back = _mm_unpacklo_epi8 (_mm_loadl_epi64 ((const __m128i*) (backdrop + 4 * at)), zero);
        const auto glass = _mm_min_epi16 (blendLanes (back, sibling), maximum);
        const auto top = _mm_unpacklo_epi8 (_mm_loadl_epi64 ((const __m128i*) (veil + 4 * at)), zero);
        return blendLanes (glass, top);
    };
    for (; i + 4 <= pixels; i += 4)
        _mm_storeu_si128 ((__m128i*) (out + 4 * i), _mm_packus_epi16 (twoPixels (i), twoPixels (i + 2)));
    for (; i + 2 <= pixels; i += 2)
    {
        const auto result = twoPixels (i);
        _mm_storel_epi64 ((__m128i*) (out + 4 * i), _mm_packus_epi16 (result, result));
    }
#endif
    for (; i < pixels; ++i)
    {
        std::uint8_t sibling[4];
        mixPixel (sibling, upper + 4 * i, lower + 4 * i, weight);
        std::uint8_t pixel[4];
        std::memcpy (pixel, backdrop + 4 * i, 4);
        blendPixel (pixel, sibling);
        blendPixel (pixel, veil + 4 * i);
        std::memcpy (out + 4 * i, pixel, 4);
    }
}

void composeEdgePixel (std::uint8_t* out, const std::uint8_t* backdrop, const std::int16_t* upper,
                       const std::int16_t* lower, int weight, const std::uint8_t* veil, int coverage)
{
    std::uint8_t pixel[4] = {};
    if (coverage > 0)
    {
        std::uint8_t sibling[4];
        mixPixel (sibling, upper, lower, weight);
        blendPixelAt (pixel, backdrop, coverage);
        blendPixelAt (pixel, sibling, coverage);
    }
    blendPixel (pixel, veil);
    std::memcpy (out, pixel, 4);
}
void sampleBilinear (const std::uint8_t* p00, const std::uint8_t* p10, const std::uint8_t* p01, const std::uint8_t* p11,
                     float fx, float fy, std::uint8_t* out) noexcept
{
#if ZARN_GLASS_SSE2
    // The same operations on four channels at once give the same floats.
    const auto zero = _mm_setzero_si128();
    const auto load = [zero] (const std::uint8_t* p)
    { return _mm_cvtepi32_ps (_mm_unpacklo_epi16 (_mm_unpacklo_epi8 (loadPixel (p), zero), zero)); };
    const auto a = load (p00), b = load (p10), c = load (p01), d = load (p11);
    const auto across = _mm_set1_ps (fx);
    const auto top = _mm_add_ps (a, _mm_mul_ps (_mm_sub_ps (b, a), across));
    const auto bottom = _mm_add_ps (c, _mm_mul_ps (_mm_sub_ps (d, c), across));
    const auto value = _mm_cvttps_epi32 (_mm_add_ps (top, _mm_mul_ps (_mm_sub_ps (bottom, top), _mm_set1_ps (fy))));
    const auto words = _mm_packs_epi32 (value, value);
    storePixel (out, _mm_packus_epi16 (words, words));
#else
    for (int c = 0; c < 4; ++c)
    {
        const auto top = (float) p00[c] + ((float) p10[c] - (float) p00[c]) * fx;
        const auto bottom = (float) p01[c] + ((float) p11[c] - (float) p01[c]) * fx;
        out[c] = (std::uint8_t) (top + (bottom - top) * fy);
    }
#endif
}

void dropAlpha (const std::uint8_t* in, std::uint8_t* out, int pixels)
{
    static_assert (juce::PixelRGB::indexB == 0 && juce::PixelARGB::indexB == 0, "colour bytes in the same order");
    int i = 0;
#if ZARN_GLASS_SSE2
    // Four pixels at a time: the three colour bytes of each pair gathered in each 64-bit half,
    // then the upper half's six bytes moved down next to the lower half's. Sixteen bytes are
    // stored; the last four are overwritten by the next four pixels.
    const auto low24 = _mm_set1_epi64x (0xffffff);
    const auto next24 = _mm_set1_epi64x (0xffffff000000);
    const auto lowSix = _mm_set_epi32 (0, 0, 0x0000ffff, (int) 0xffffffff);        // bytes 0 … 5
    const auto nextSix = _mm_set_epi32 (0, (int) 0xffffffff, (int) 0xffff0000, 0); // bytes 6 … 11
    for (; i + 5 < pixels; i += 4)
    {
        const auto four = _mm_loadu_si128 ((const __m128i*) (in + 4 * i));
        const auto pairs = _mm_or_si128 (_mm_and_si128 (four, low24), _mm_and_si128 (_mm_srli_epi64 (four, 8), next24));
        const auto packed = _mm_or_si128 (_mm_and_si128 (pairs, lowSix), _mm_and_si128 (_mm_srli_si128 (pairs, 2), nextSix));
        _mm_storeu_si128 ((__m128i*) (out + 3 * i), packed);
    }
#endif
    // Two pixels at a time: the low three bytes of each half of a 64-bit word.
    for (; i + 2 < pixels; i += 2)
    {
        std::uint64_t two;
        std::memcpy (&two, in + 4 * i, 8);
        const auto packed = (two & 0xffffffu) | ((two >> 8) & 0xffffff000000u);
        std::memcpy (out + 3 * i, &packed, 8); // the last two bytes are overwritten by the next pair
    }
    for (; i < pixels; ++i)
        std::memcpy (out + 3 * i, in + 4 * i, 3);
}
void allowWideVectors (bool allowed) noexcept
{
#if ZARN_GLASS_AVX2
    wideVectors = allowed && juce::SystemStats::hasAVX2();
#else
    juce::ignoreUnused (allowed);
#endif
}
} // namespace glasspixels
