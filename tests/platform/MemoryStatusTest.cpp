/*
 * Tests the low-memory check that reads the /proc/meminfo text. The text's kB figures are parsed
 * into bytes. Memory counts as low when available physical memory is below a tenth of the total,
 * or when available memory plus free swap is below a tenth of memory plus swap. memoryLowAt keeps
 * its answer for one second, and it answers "not low" when the text cannot be read or understood.
 * A replaceable source function supplies the text.
 */
#include "platform/MemoryStatus.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

namespace
{
// Builds a meminfo-style text with the figures in kB. MemFree, Buffers and HugePages lines
// surround the lines the check uses. Passing null for swapTotal leaves out both swap lines.
std::string memInfo (const char* total, const char* available, const char* swapTotal, const char* swapFree)
{
    std::string text = std::string ("MemTotal:       ") + total + " kB\nMemFree:          123456 kB\n"
                       + "MemAvailable:   " + available + " kB\nBuffers:          2048 kB\n";
    if (swapTotal != nullptr)
        text += std::string ("SwapTotal:      ") + swapTotal + " kB\nSwapFree:       " + swapFree + " kB\n";
    text += "HugePages_Total:       0\n";
    return text;
}

struct MemInfoCase
{
    const char* name;
    std::optional<std::string> text; // nothing: the file could not be read
    bool low;
};

class MemoryLow : public testing::TestWithParam<MemInfoCase>
{
};

/** Restores the real /proc/meminfo after each test. */
class MemoryCheck : public testing::Test
{
protected:
    ~MemoryCheck() override { zarn::platform::setMemInfoSource ({}); }
};
} // namespace

// Worked edges: 1600000 of 16000000 is exactly a tenth and is not low, while 1599999 is low. With
// 16000000 of swap, 1700000 + 1499999 = 3199999 is below a tenth of 32000000 and is low; with
// 1500000 free the sum reaches 3200000 and is not low.
TEST_P (MemoryLow, FollowsATenthOfMemoryAndATenthOfMemoryAndSwapTogether)
{
    const auto& c = GetParam();
    EXPECT_EQ (zarn::platform::isMemInfoLow (c.text), c.low);
}

INSTANTIATE_TEST_SUITE_P (
    Fixtures, MemoryLow,
    testing::Values (MemInfoCase { "Plenty", memInfo ("16000000", "8000000", "2000000", "2000000"), false },
                     MemInfoCase { "PhysicalJustAtATenth", memInfo ("16000000", "1600000", "2000000", "2000000"), false },
                     MemInfoCase { "PhysicalBelowATenth", memInfo ("16000000", "1599999", "2000000", "2000000"), true },
                     MemInfoCase { "FullSwapWithFreeMemory", memInfo ("16000000", "8000000", "2000000", "0"), false },
                     MemInfoCase { "BothNearlyGone", memInfo ("16000000", "1700000", "16000000", "1499999"), true },
                     MemInfoCase { "BothTogetherJustAtATenth", memInfo ("16000000", "1700000", "16000000", "1500000"), false },
                     MemInfoCase { "NoSwapLines", memInfo ("16000000", "8000000", nullptr, nullptr), false },
                     MemInfoCase { "SwapOfSizeZero", memInfo ("16000000", "8000000", "0", "0"), false },
                     MemInfoCase { "NoSwapAndLowPhysical", memInfo ("16000000", "100", nullptr, nullptr), true },
                     MemInfoCase { "Unreadable", std::nullopt, false },
                     MemInfoCase { "NotUnderstood", std::string ("MemTotal: 16000000 kB\nSwapTotal: 0 kB\n"), false }),
    [] (const auto& info)
    { return std::string (info.param.name); });

TEST (MemoryStatus, TextWithoutTotalOrAvailableIsNotUnderstood)
{
    EXPECT_FALSE (zarn::platform::parseMemInfo ("").has_value());
    EXPECT_FALSE (zarn::platform::parseMemInfo ("MemTotal: 16000000 kB\nMemFree: 100 kB\n").has_value());
    EXPECT_FALSE (zarn::platform::parseMemInfo ("garbage\n\n:::\n").has_value());

    // Figures are read as kB and multiplied by 1024, so 2 kB gives 2048 bytes and 1 kB gives 1024.
    const auto status = zarn::platform::parseMemInfo ("MemTotal: 2 kB\nMemAvailable: 1 kB\n");
    ASSERT_TRUE (status.has_value());
    EXPECT_EQ (status->totalPhysical, 2048u);
    EXPECT_EQ (status->availablePhysical, 1024u);
}

TEST_F (MemoryCheck, AsksTheSystemAtMostOnceASecond)
{
    int reads = 0;
    std::string text = memInfo ("16000000", "100", "0", "0");
    // The lambda holds text by reference, so reassigning text changes what the next read returns.
    // reads counts how often the check asks the source.
    zarn::platform::setMemInfoSource ([&]
                                      {
                                          ++reads;
                                          return std::optional<std::string> (text); });

    // At 5000 ms the source is read, and 100 kB available is low. At 5999 ms, only 999 ms later,
    // the cached answer stands. At 6000 ms a full second has passed, so the new text with ample
    // memory is read.
    EXPECT_TRUE (zarn::platform::memoryLowAt (5000.0));
    text = memInfo ("16000000", "8000000", "0", "0");
    EXPECT_TRUE (zarn::platform::memoryLowAt (5999.0)) << "the last answer stands within the second";
    EXPECT_EQ (reads, 1);
    EXPECT_FALSE (zarn::platform::memoryLowAt (6000.0));
    EXPECT_EQ (reads, 2);
}

TEST_F (MemoryCheck, WhatCannotBeReadCountsAsNotLow)
{
    zarn::platform::setMemInfoSource ([]
                                      { return std::optional<std::string>(); });
    EXPECT_FALSE (zarn::platform::memoryLowAt (1000.0));

    zarn::platform::setMemInfoSource ([]
                                      { return std::optional<std::string> ("MemTotal: 16000000 kB\n"); });
    EXPECT_FALSE (zarn::platform::memoryLowAt (1000.0));
}

TEST_F (MemoryCheck, ReadsTheRealFile)
{
    // This machine's figures, whatever they say, are understood.
    const auto status = zarn::platform::parseMemInfo ([]
                                                      {
                                                          // Reads the whole file in 4096-byte chunks until
                                                          // fread returns 0. If the file cannot be opened, the
                                                          // text stays empty; parseMemInfo rejects empty text,
                                                          // so the assertion below fails.
                                                          std::string text;
                                                          if (auto* file = std::fopen ("/proc/meminfo", "r"))
                                                          {
                                                              char chunk[4096];
                                                              for (std::size_t n; (n = std::fread (chunk, 1, sizeof (chunk), file)) > 0;)
                                                                  text.append (chunk, n);
                                                              std::fclose (file);
                                                          }
                                                          return text; }());
    ASSERT_TRUE (status.has_value());
    EXPECT_GT (status->totalPhysical, status->availablePhysical);
}
