/*
 * Checks the program pulse. The ignore window is the longer of 500 ms and six audio blocks.
 * Pulsing a momentary parameter stores 1 in its slot, opens that window from the current time and
 * sends the host a 1 then a 0 inside one gesture, without leaving the slot pending.
 */
#include "params/GlobalControls.h"
#include "params/ParameterTestHost.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <limits>

TEST (ProgramPulse, IgnoreWindowIsTheLongerOf500MsAndSixBlocks)
{
    const struct
    {
        double blockDurationMs;
        double windowMs;
    } cases[] {
        { 0.0, 500.0 },                       // no sample rate yet
        { 4096.0 * 1000.0 / 48000.0, 512.0 }, // 4096 samples at 48 kHz
        { 256.0 * 1000.0 / 48000.0, 500.0 },
        { std::numeric_limits<double>::quiet_NaN(), 500.0 },
        { std::numeric_limits<double>::infinity(), 500.0 },
        { -20.0, 500.0 },
    };

    // Zero, non-finite and negative durations all fall back to 500 ms. For 256 samples at 48 kHz,
    // six blocks of 5.33 ms make 32 ms, still under the floor. For 4096 samples, 6 × 85.33 ms
    // gives 512 ms.
    for (const auto& c : cases)
        EXPECT_NEAR (programPulseIgnoreWindowMs (c.blockDurationMs), c.windowMs, 1.0e-9) << c.blockDurationMs;
}

TEST (ProgramPulse, StoresOneOpensTheWindowAndPulsesInOneGesture)
{
    ParameterTestHost host;
    auto& parameter = host.global ("startAllLoops");
    ParameterSpy spy (parameter);
    TriggerSlot& slot = host.controls.startAllLoops;

    const auto before = zarn::platform::nowMs();
    pulseMomentaryParameter (slot, parameter, 4096.0 * 1000.0 / 48000.0);
    const auto after = zarn::platform::nowMs();

    EXPECT_EQ (slot.value.load(), 1.0f);
    // The window is measured from the moment of the call, so its end must lie between the clock
    // read before and the clock read after, each plus 512 ms.
    EXPECT_GE (slot.ignoreUntilMs.load(), before + 512.0 - 1.0e-6);
    EXPECT_LE (slot.ignoreUntilMs.load(), after + 512.0 + 1.0e-6);
    EXPECT_FALSE (slot.pending.load());

    EXPECT_EQ (spy.begins, 1);
    EXPECT_EQ (spy.ends, 1);
    EXPECT_EQ (spy.values, (std::vector<float> { 1.0f, 0.0f }));
    EXPECT_EQ (parameter.getValue(), 0.0f);
}
