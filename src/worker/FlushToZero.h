#pragma once

#if defined(__SSE__) || defined(_M_X64) || defined(_M_IX86)
#include <xmmintrin.h>
#endif

namespace zarn
{
/** Sets flush-to-zero and denormals-are-zero for the life of the object and restores the
    previous control word after, as every thread of the time-stretch side computes: tails of
    decaying loops must never fall into the slow denormal range. No effect where the processor
    has no such control word. */
class ScopedFlushToZero final
{
public:
#if defined(__SSE__) || defined(_M_X64) || defined(_M_IX86)
    static constexpr unsigned int flushBits = 0x8040; // flush-to-zero 0x8000, denormals-are-zero 0x0040

    ScopedFlushToZero() noexcept : saved (_mm_getcsr()) { _mm_setcsr (saved | flushBits); }
    ~ScopedFlushToZero() { _mm_setcsr (saved); }

private:
    unsigned int saved;

public:
#else
    ScopedFlushToZero() noexcept = default;
#endif
    ScopedFlushToZero (const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator= (const ScopedFlushToZero&) = delete;
};
} // namespace zarn
