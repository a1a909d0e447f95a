#pragma once

#include <array>

/** Where one block's audio comes from and goes to: the input bus's channels and each output
    bus's channels, as plain pointers into the host's buffer. The room is fixed, so filling it
    never allocates whatever the bus layout: a bus has at most two channels (the bus rule refuses
    anything wider). A mono bus has only its left pointer; a disabled or missing bus has none.
    The input shares memory with the outputs, so the engine reads the input before it writes any
    output. */
struct BlockBuffers
{
    static constexpr int maxOutputBuses = 9;

    struct Bus
    {
        float* left = nullptr;
        float* right = nullptr; // null for a mono bus

        [[nodiscard]] int numChannels() const noexcept { return left == nullptr ? 0 : (right == nullptr ? 1 : 2); }
    };

    const float* inputLeft = nullptr;  // null: no input
    const float* inputRight = nullptr; // null for a mono input
    std::array<Bus, maxOutputBuses> outputs {};
    int numSamples = 0;
};
