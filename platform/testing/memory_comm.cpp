// The in-memory serial device of the tests: the test plays the plotter on one
// side, the driver's port is the other. Each device is registered with the
// driver under its port key while it is installed. The driver's writer may
// reach it while the test does, hence its lock.
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "core_reset.h"
#include "installed_devices.h"
#include "testing/core.h"

namespace platform::comm {
namespace {

// State common to the test and the backend of an open port. It outlasts the backend, so written
// bytes, line history and settings can still be read after the port closes and carry over to the
// next opening.
class MemoryDevice final : public test::MemoryComm {
  public:
    void feed(std::span<const BYTE> bytes) override {
        std::lock_guard guard(lock);
        arriving.insert(arriving.end(), bytes.begin(), bytes.end());
    }
    std::vector<BYTE> takeWritten() override {
        std::lock_guard guard(lock);
        return std::exchange(written, {});
    }
    void setCts(bool raised) override {
        std::lock_guard guard(lock);
        cts = raised;
    }
    void setDsr(bool raised) override {
        std::lock_guard guard(lock);
        dsr = raised;
    }
    bool rts() const override {
        std::lock_guard guard(lock);
        return rtsRaised;
    }
    bool dtr() const override {
        std::lock_guard guard(lock);
        return dtrRaised;
    }
    std::vector<std::string> lineHistory() const override {
        std::lock_guard guard(lock);
        return history;
    }
    DCB settings() const override {
        std::lock_guard guard(lock);
        return applied;
    }
    bool isOpen() const override {
        std::lock_guard guard(lock);
        return open;
    }
    int openCount() const override {
        std::lock_guard guard(lock);
        return opens;
    }
    // Lasts until restore(): meanwhile receive() and send() report failure and openMemory()
    // refuses with IE_HARDWARE.
    void fail() override {
        std::lock_guard guard(lock);
        failed = true;
    }
    // The count is of receives that still succeed: 0 fails the very next one, 2 lets two through
    // and fails the third.
    void failAfterReceives(int count) override {
        std::lock_guard guard(lock);
        receivesLeft = count;
    }
    void restore() override {
        std::lock_guard guard(lock);
        failed = false;
        receivesLeft = -1;
    }

    // Mutable because the const readers lock it too. It isn't recursive, so no code holding it may
    // call a method that locks.
    mutable std::mutex lock;
    std::deque<BYTE> arriving;
    std::vector<BYTE> written;
    std::vector<std::string> history;
    DCB applied{};
    bool cts = true;
    bool dsr = true;
    bool rtsRaised = false;
    bool dtrRaised = false;
    bool open = false;
    int opens = 0;
    bool failed = false;
    int receivesLeft = -1; // until it fails; -1: no failure ahead
};

class MemoryBackend final : public Backend {
  public:
    explicit MemoryBackend(std::shared_ptr<MemoryDevice> device) : device_(std::move(device)) {
        std::lock_guard guard(device_->lock);
        device_->open = true;
        ++device_->opens;
        // Bytes fed before the opening are lost, so a test must feed after it; written and history
        // are kept.
        device_->arriving.clear(); // as a tty's opening flushes
    }
    ~MemoryBackend() override {
        std::lock_guard guard(device_->lock);
        device_->open = false;
    }

    IoResult receive(std::span<BYTE> into) override {
        std::lock_guard guard(device_->lock);
        // With receivesLeft at 2, three calls find 2, 1 and 0, and the third sets failed. The
        // decrement then leaves -1, which disarms the countdown while failed stays set. The first
        // test keeps -1 from being counted down further.
        if (device_->receivesLeft >= 0 && device_->receivesLeft-- == 0) {
            device_->failed = true;
        }
        // On failure the queued bytes stay in arriving, to be received after restore().
        return takeArriving(device_->failed, device_->arriving, into);
    }

    IoResult send(std::span<const BYTE> bytes) override {
        std::lock_guard guard(device_->lock);
        if (device_->failed) {
            return {0, true};
        }
        device_->written.insert(device_->written.end(), bytes.begin(), bytes.end());
        return {bytes.size(), false};
    }

    bool apply(const DCB& dcb) override {
        std::lock_guard guard(device_->lock);
        device_->applied = dcb;
        return true;
    }

    void setRts(bool raised) override {
        std::lock_guard guard(device_->lock);
        device_->rtsRaised = raised;
        // Each call is logged, even one that leaves the level unchanged, so history shows calls
        // and not just transitions.
        device_->history.emplace_back(raised ? "RTS+" : "RTS-");
    }
    void setDtr(bool raised) override {
        std::lock_guard guard(device_->lock);
        device_->dtrRaised = raised;
        device_->history.emplace_back(raised ? "DTR+" : "DTR-");
    }

    ModemInputs modemInputs() override {
        std::lock_guard guard(device_->lock);
        return {device_->cts, device_->dsr};
    }

  private:
    std::shared_ptr<MemoryDevice> device_;
};

// A refused opening returns only the error, with no backend made and opens not raised. A failed
// device that is also open gives IE_HARDWARE, since openRefusal() looks at failed first.
Opened openMemory(const std::shared_ptr<MemoryDevice>& device) {
    Opened opened;
    std::unique_lock guard(device->lock);
    opened.error = openRefusal(device->failed, device->open);
    if (opened.error != 0) {
        return opened;
    }
    // The settings last applied, or a zeroed DCB if there were none, become the starting settings
    // of this opening.
    opened.initial = device->applied;
    // The MemoryBackend constructor takes the same lock, so holding it here would deadlock.
    guard.unlock();
    opened.backend = std::make_unique<MemoryBackend>(device);
    return opened;
}

InstalledDevices<MemoryDevice>& installed() {
    static InstalledDevices<MemoryDevice> devices(openMemory);
    return devices;
}

} // namespace
} // namespace platform::comm

// Devices are unregistered and dropped from the table, but one that a test or an open backend
// still points to lives on.
void platform::test::forgetMemoryComms() {
    comm::installed().forgetAll();
}

std::shared_ptr<platform::test::MemoryComm>
platform::test::installMemoryComm(std::string_view portText) {
    return comm::installed().install(portText);
}

void platform::test::removeMemoryComm(std::string_view portText) {
    comm::installed().remove(portText);
}
