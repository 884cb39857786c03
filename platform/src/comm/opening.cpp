#include "opening.h"

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <system_error>

namespace platform::comm {

// What the opening thread hands over. It outlives the PendingOpening when
// that is abandoned: the thread keeps its own share until it ends.
struct PendingOpening::Shared {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    // Once the server has taken the connection, only the agreement is left,
    // and it keeps a deadline of its own.
    bool connected = false;
    Opened result;
};

// One thread per opening, joined once its outcome is taken, detached when the
// opening is abandoned. A thread rather than the resolver's asynchronous
// calls: those start helper threads of their own that cannot be replaced,
// while a lookup run here is the state record's, which a test or a checking
// build replaces. The link starts one opening at a time, the next only once
// the last has an outcome, so threads do not pile up; a lookup that hangs
// past the resolver's own limits holds one thread and one record, nothing of
// the program's.
PendingOpening::PendingOpening(const NetworkAddress& address, NameLookup lookup)
    : shared_(std::make_shared<Shared>()), deadline_(NetClock::now() + NETWORK_OPEN_LIMIT) {
    // Signals stay with the program's thread.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
        thread_ = std::thread(
            [shared = shared_, address, lookup = std::move(lookup), deadline = deadline_] {
                Opened opened = openNetwork(address, lookup, deadline, [&shared] {
                    std::lock_guard guard(shared->lock);
                    shared->connected = true;
                    shared->ended.notify_all();
                });
                std::lock_guard guard(shared->lock);
                shared->result = std::move(opened);
                shared->done = true;
                shared->ended.notify_all();
            });
    } catch (const std::system_error&) {
        shared_->done = true;
        shared_->result.error = IE_MEMORY;
        shared_->result.reason = "no thread for the opening";
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

PendingOpening::~PendingOpening() {
    if (thread_.joinable()) {
        thread_.detach();
    }
}

std::optional<Opened> PendingOpening::take() {
    std::unique_lock guard(shared_->lock);
    if (!shared_->done) {
        if (shared_->connected || NetClock::now() < deadline_ + LOOKUP_GRACE) {
            return std::nullopt;
        }
        // Only a lookup runs past the deadline: connecting keeps it.
        guard.unlock();
        thread_.detach();
        Opened late;
        late.error = IE_HARDWARE;
        late.reason = "no answer to the name lookup in time";
        return late;
    }
    Opened result = std::move(shared_->result);
    guard.unlock();
    if (thread_.joinable()) {
        thread_.join(); // it has handed over: ends at once
    }
    return result;
}

Opened PendingOpening::wait() {
    {
        std::unique_lock guard(shared_->lock);
        shared_->ended.wait_until(guard, deadline_ + LOOKUP_GRACE,
                                  [&] { return shared_->done || shared_->connected; });
        // The agreement ends by its own deadline.
        shared_->ended.wait(guard, [&] { return shared_->done || !shared_->connected; });
    }
    for (;;) {
        if (std::optional<Opened> outcome = take()) {
            return std::move(*outcome);
        }
        // The clocks of the wait and of take() may differ by a hair.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace platform::comm
