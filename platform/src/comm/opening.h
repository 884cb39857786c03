// The opening of a network port, run beside the program: the name lookup
// and the connection may each take seconds, and the program's thread must
// keep painting and answering signals meanwhile.
#pragma once

#include <memory>
#include <optional>
#include <thread>

#include "network.h"

namespace platform::comm {

class PendingOpening {
  public:
    // A lookup that has not answered this long after the deadline is left to
    // itself: its opening has failed.
    static constexpr std::chrono::milliseconds LOOKUP_GRACE{250};

    PendingOpening(const NetworkAddress& address, NameLookup lookup);
    // Abandons an opening still under way: its thread ends by itself, and
    // what it opened is closed then.
    ~PendingOpening();
    PendingOpening(const PendingOpening&) = delete;
    PendingOpening& operator=(const PendingOpening&) = delete;

    // The outcome once there, without waiting: the device, or why not.
    std::optional<Opened> take();
    // Blocks until take() has an outcome.
    Opened wait();

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    NetClock::time_point deadline_;
};

} // namespace platform::comm
