// The serial line behind a network port, as the sender sees it: bytes given
// to the socket leave the far end's line at its rate. Output is handed over
// only as far as that line takes it within a short window; handed over all
// at once, it would wait in socket and server buffers where a drop of CTS
// can no longer hold it back.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>

#include "host/host.h"
#include "win/comm.h"

namespace platform::comm {

class LinePacer {
  public:
    using Clock = std::chrono::steady_clock;
    // Line time kept ahead of the wire beyond two round trips: enough that a
    // sender woken every few milliseconds keeps the line busy.
    static constexpr std::chrono::milliseconds WINDOW{50};
    // A round trip longer than this is taken as a stall, not as the path;
    // a path of 300 ms each way, lossy, still needs all of its own.
    static constexpr std::chrono::milliseconds LONGEST_ROUND_TRIP{1000};

    LinePacer() { setLine(DCB{}); }

    void setLine(const DCB& dcb) {
        // A port not yet set runs at the speed a network port starts with.
        DCB line = dcb;
        if (line.BaudRate == 0) {
            line.BaudRate = 9600;
        }
        if (line.ByteSize < 5 || line.ByteSize > 8) {
            line.ByteSize = 8;
        }
        byteTime_ = frameTime(line);
    }

    void setRoundTrip(Clock::duration measured) {
        roundTrip_ =
            std::clamp<Clock::duration>(measured, Clock::duration::zero(), LONGEST_ROUND_TRIP);
    }
    Clock::duration roundTrip() const { return roundTrip_; }

    // Bytes that may be handed over now.
    std::size_t budget(Clock::time_point now) const {
        if (heldAhead_) {
            return 0;
        }
        const Clock::duration ahead = aheadTime(now);
        // A lost segment reaches the far end one round trip after its time
        // at the earliest, once later ones have told the sender: the line
        // behind keeps that much more in hand, so that it does not run dry
        // meanwhile.
        const Clock::duration window = WINDOW + 2 * roundTrip_;
        const std::size_t fits =
            ahead >= window ? 0 : static_cast<std::size_t>((window - ahead) / byteTime_);
        // An idle line always takes a byte, however slow it is.
        return ahead == Clock::duration::zero() ? std::max<std::size_t>(fits, 1) : fits;
    }

    void sent(std::size_t count, Clock::time_point now) {
        const Clock::duration length = byteTime_ * static_cast<long long>(count);
        if (heldAhead_) {
            *heldAhead_ += length;
            return;
        }
        drainedAt_ = std::max(drainedAt_, now) + length;
    }

    // Bytes handed over that the line has not sent yet.
    std::size_t ahead(Clock::time_point now) const {
        const Clock::duration t = aheadTime(now);
        return static_cast<std::size_t>((t + byteTime_ - Clock::duration(1)) / byteTime_);
    }

    // While the far end holds its output (CTS or DSR down), what it had not
    // sent stays there: the line's clock stops.
    void hold(bool held, Clock::time_point now) {
        if (held && !heldAhead_) {
            heldAhead_ = aheadTime(now);
        } else if (!held && heldAhead_) {
            drainedAt_ = now + *heldAhead_;
            heldAhead_.reset();
        }
    }

  private:
    Clock::duration aheadTime(Clock::time_point now) const {
        if (heldAhead_) {
            return *heldAhead_;
        }
        return drainedAt_ > now ? drainedAt_ - now : Clock::duration::zero();
    }

    Clock::duration byteTime_{};
    Clock::duration roundTrip_{};
    Clock::time_point drainedAt_{};
    std::optional<Clock::duration> heldAhead_;
};

} // namespace platform::comm
