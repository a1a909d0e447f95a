#pragma once

#include <cstdint>
#include <vector>

/** Row kernels behind the glass images. Pixels are premultiplied ARGB of four bytes in the order
    juce::PixelARGB keeps them in memory (alpha last). Each kernel computes exactly what its comment
    defines, to the bit: the vector instructions (SSE2 where the compiler offers it) only change how
    fast, and the plain loop that finishes each row is the whole kernel where they are missing.

    "Blend" means the software renderer's premultiplied blend (juce::PixelARGB::blend): per channel,
    out = min (255, src + ((dest × (256 − srcAlpha)) >> 8)). "Stretch" means its bilinear filter:
    with 8-bit weights w0 + w1 = 256 along each axis, out = (Σ wx wy p + 32768) >> 16. */
namespace glasspixels
{
//==============================================================================
/** (sum + r) / (2r + 1) in integer arithmetic: the rounded mean of a box window of radius r. */
class BoxDivider
{
public:
    explicit BoxDivider (int radius);

    [[nodiscard]] int getRadius() const noexcept { return radius; }

    /** True when window sums fit 16 bits and a 16-bit reciprocal divides them exactly (radius 1
        to 7): the column sums are then kept in 16 bits, eight channels to an instruction. */
    [[nodiscard]] bool isNarrow() const noexcept { return narrow; }
    [[nodiscard]] std::uint16_t narrowMultiplier() const noexcept { return narrowFactor; }

    [[nodiscard]] std::uint8_t operator() (std::uint32_t sum) const noexcept
    {
        return (std::uint8_t) (((std::uint64_t) (sum + (std::uint32_t) radius) * wideFactor) >> 32);
    }

private:
    int radius;
    std::uint64_t wideFactor;
    std::uint16_t narrowFactor = 0;
    bool narrow = false;
};

/** One row of a horizontal box pass: each channel of out[k] is the rounded mean of in[k − r] …
    in[k + r]. `paddedRow` points at pixel 0 of a row that carries r + 1 copies of its first pixel
    before it and r + 1 copies of its last after it. */
void boxRow (const std::uint8_t* paddedRow, std::uint8_t* out, int width, const BoxDivider& divide);

/** Running sums down the columns of a vertical box pass, one per byte of a row. */
class BoxColumns
{
public:
    /** Zero sums for rows of `bytes` bytes; the memory is kept across calls. */
    void start (int bytes, const BoxDivider& divider);

    /** Adds a row to the sums. */
    void add (const std::uint8_t* row) noexcept;

    /** Writes the rounded means of the sums, then moves the window down: adds one row and takes
        another away (the same row twice leaves the sums as they are). The output may be neither. */
    void emitAndStep (std::uint8_t* out, const std::uint8_t* added, const std::uint8_t* removed) noexcept;

private:
    const BoxDivider* divide = nullptr;
    int count = 0;
    std::vector<std::uint16_t> narrowSums;
    std::vector<std::uint32_t> wideSums;
};

//==============================================================================
/** Where the renderer's bilinear filter samples a source axis for each pixel of a stretched copy:
    the pair of source pixels (clamped to the edges) and the weight of the second, 0 to 255. */
class StretchAxis
{
public:
    /** A source of `sourceLength` pixels stretched to `destinationLength` pixels by `factor`
        (destination pixels per source pixel). */
    void set (int sourceLength, int destinationLength, double factor);

    [[nodiscard]] int first (int index) const noexcept { return firsts[(std::size_t) index]; }
    [[nodiscard]] int second (int index) const noexcept { return seconds[(std::size_t) index]; }
    [[nodiscard]] int weight (int index) const noexcept { return weights[(std::size_t) index]; }

    /** The weights of each destination pixel as four pairs (256 − w, w), ready for stretchRow. */
    [[nodiscard]] const std::int16_t* pairedWeights() const noexcept { return paired.data(); }

    /** True for a doubling (a backdrop at density 2): destination pixel 2m + 1 falls between
        source pixels m and m + 1 at weight 64, and 2m + 2 between them at weight 192. */
    [[nodiscard]] bool isDoubling() const noexcept { return doubling; }

private:
    std::vector<int> firsts, seconds;
    std::vector<int> weights;
    std::vector<std::int16_t> paired;
    bool doubling = false;
};

/** The horizontal half of a stretch, for destination pixels [from, to) of one source row:
    out = (256 − w) × p[first] + w × p[second] per channel, less 32768 so that it fits 16 signed
    bits (the values reach 65280). */
void stretchRow (const std::uint8_t* sourceRow, std::int16_t* out, const StretchAxis& axis, int from, int to);

/** The vertical half, finishing a stretched row from two horizontal halves: out =
    ((256 − w) × upper + w × lower + 32768) >> 16 with both halves taken back up by 32768. */
void mixRows (const std::int16_t* upper, const std::int16_t* lower, int weight, std::uint8_t* out, int pixels);

/** A run of fully covered glass: out = veil blended over (the stretched sibling row, mixed from
    its halves as mixRows does, blended over the backdrop row). */
void composeRun (std::uint8_t* out, const std::uint8_t* backdrop, const std::int16_t* upper,
                 const std::int16_t* lower, int weight, const std::uint8_t* veil, int pixels);

/** One pixel of glass at the anti-aliased border: the backdrop, then the stretched sibling pixel,
    each blended over transparent black at `coverage` (1 to 254) as the renderer blends through a
    clip of that level, then the veil blended over them. coverage 0 leaves just the veil. */
void composeEdgePixel (std::uint8_t* out, const std::uint8_t* backdrop, const std::int16_t* upper,
                       const std::int16_t* lower, int weight, const std::uint8_t* veil, int coverage);

/** One bilinear sample in floating point, each channel truncated: with top = p00 + (p10 − p00) fx
    and bottom = p01 + (p11 − p01) fx, out = top + (bottom − top) fy. */
void sampleBilinear (const std::uint8_t* p00, const std::uint8_t* p10, const std::uint8_t* p01, const std::uint8_t* p11,
                     float fx, float fy, std::uint8_t* out) noexcept;

/** Packs pixels of four bytes into pixels of three (juce::PixelRGB), dropping alpha. */
void dropAlpha (const std::uint8_t* in, std::uint8_t* out, int pixels);
/** Lets the kernels use 256-bit vectors where the processor has them (the default), or keeps
    them to 128 bits: for tests of both forms and their benchmarks. Message thread only. */
void allowWideVectors (bool allowed) noexcept;
} // namespace glasspixels
