// A serial line between two UARTs that may disagree: the bytes one sends at
// its settings as the other, at its own, takes them in.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace plotter {

struct Framing {
    int baud = 9600;
    bool evenParity = false; // 8 data bits and 1 stop bit either way
    bool operator==(const Framing&) const = default;
};

struct Reception {
    std::vector<std::uint8_t> bytes;
    bool parityErrors = false;
    bool framingErrors = false;
};

// The bytes sent back to back at `sent`, then the line idle, as a receiver
// at `read` samples them: each frame from a falling edge, every bit in its
// middle.
Reception receive(std::span<const std::uint8_t> bytes, Framing sent, Framing read);

} // namespace plotter
