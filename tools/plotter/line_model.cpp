/*
 * Works out which bytes a UART takes in when the sender's speed or parity differs from its own.
 * Line presents the sent bytes as one stream of bit levels, and receive samples that stream at the
 * reader's bit times. Each pass finds a start bit, takes one frame and moves t on, until no low
 * level is left.
 */
#include "line_model.h"

#include <bit>
#include <cmath>

namespace plotter {

namespace {

int evenParityBit(std::uint8_t b) {
    return std::popcount(b) & 1;
}

class Line {
  public:
    Line(std::span<const std::uint8_t> bytes, Framing f)
        : bytes_(bytes), bitTime_(1.0 / f.baud), frameBits_(f.evenParity ? 11 : 10),
          evenParity_(f.evenParity) {}

    long bits() const { return static_cast<long>(bytes_.size()) * frameBits_; }
    double bitTime() const { return bitTime_; }

    // The level of bit j of the stream; idle (1) after it.
    int bit(long j) const {
        if (j < 0 || j >= bits()) {
            return 1;
        }
        const std::uint8_t b = bytes_[static_cast<std::size_t>(j / frameBits_)];
        const int at = static_cast<int>(j % frameBits_);
        if (at == 0) {
            return 0;
        }
        // Data bits go lowest first, so position 1 is bit 0 and position 8 is bit 7.
        if (at <= 8) {
            return (b >> (at - 1)) & 1;
        }
        return at == 9 && evenParity_ ? evenParityBit(b) : 1;
    }
    int level(double t) const { return bit(static_cast<long>(std::floor(t / bitTime_))); }

  private:
    std::span<const std::uint8_t> bytes_;
    double bitTime_;
    int frameBits_;
    bool evenParity_;
};

} // namespace

Reception receive(std::span<const std::uint8_t> bytes, Framing sent, Framing read) {
    Reception r;
    if (sent == read) {
        r.bytes.assign(bytes.begin(), bytes.end());
        return r;
    }
    const Line line(bytes, sent);
    const double t_r = 1.0 / read.baud;
    double t = 0;
    for (;;) {
        // The receiver waits for the line to go low: a start bit.
        long j = static_cast<long>(std::floor(t / line.bitTime()));
        while (j < line.bits() && line.bit(j) != 0) {
            ++j;
        }
        if (j >= line.bits()) {
            break;
        }
        // After a framing error t already lies inside a low bit; the new frame then starts at t,
        // not at that bit's earlier edge.
        const double start = std::max(t, j * line.bitTime());
        std::uint8_t value = 0;
        for (int i = 0; i < 8; ++i) {
            // Bit 0 is read 1.5 bit times after the start, past the start bit and half of itself;
            // bit 7 is read at 8.5.
            value |= static_cast<std::uint8_t>(line.level(start + (i + 1.5) * t_r) << i);
        }
        int next = 9;
        if (read.evenParity) {
            if (line.level(start + 9.5 * t_r) != evenParityBit(value)) {
                r.parityErrors = true;
            }
            next = 10;
        }
        if (line.level(start + (next + 0.5) * t_r) == 0) {
            r.framingErrors = true;
        }
        r.bytes.push_back(value);
        // Going on from the middle of the stop bit still catches the next start edge when the
        // reader is a little slow.
        t = start + (next + 0.5) * t_r;
    }
    return r;
}

} // namespace plotter
