// The modelled UART of the tests: the kernel side of a serial port and its
// wire, driven by the same UartBackend as a host tty, so that the pacing the
// tests see is the program's own. Its clock is a number the driver's writer
// moves by waiting: a wait ends at once, the clock set to its end, unless
// the test holds the clock at an instant (runTo), where the writer waits for
// real until the test lets it go on or gives it work.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <utility>

#include "comm/uart.h"
#include "core_reset.h"
#include "installed_devices.h"
#include "testing/core.h"

namespace platform::comm {
namespace {

using Micros = test::ModelledUart::Micros;
using Frame = test::ModelledUart::Frame;

constexpr std::size_t KERNEL_BYTES = 4096;

// The model's own reckoning, kept apart from the driver's frameTime.
Micros frameOf(const DCB& dcb) {
    double bits = 1 + dcb.ByteSize + (dcb.Parity != NOPARITY ? 1 : 0);
    bits += dcb.StopBits == ONESTOPBIT ? 1 : dcb.StopBits == ONE5STOPBITS ? 1.5 : 2;
    return Micros(static_cast<long>(bits * 1e6 / std::max<UINT>(dcb.BaudRate, 1)));
}

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return fd >= 0 && ::poll(&p, 1, 0) > 0;
}

// The level of a line at an instant, from the changes the test named.
bool levelAt(const std::map<Micros, bool>& changes, Micros at) {
    auto it = changes.upper_bound(at);
    return it == changes.begin() ? true : std::prev(it)->second;
}

class ModelledDevice final : public test::ModelledUart {
  public:
    enum class Writer { None, Running, Idle, Parked };

    void setCts(bool raised, Micros at) override {
        std::lock_guard guard(lock);
        cts[at] = raised;
    }
    void setDsr(bool raised, Micros at) override {
        std::lock_guard guard(lock);
        dsr[at] = raised;
    }
    void feed(std::span<const BYTE> bytes) override {
        std::lock_guard guard(lock);
        arriving.insert(arriving.end(), bytes.begin(), bytes.end());
    }
    void stall() override {
        std::lock_guard guard(lock);
        stalled = true;
    }
    void fail() override {
        std::lock_guard guard(lock);
        failed = true;
    }
    Micros now() const override {
        std::lock_guard guard(lock);
        return clock;
    }
    bool runTo(Micros at, int timeout_ms) override {
        std::unique_lock guard(lock);
        stopAt = std::max(at, clock);
        return settle(guard, timeout_ms);
    }
    bool runUntilIdle(int timeout_ms) override {
        std::unique_lock guard(lock);
        stopAt.reset();
        return settle(guard, timeout_ms);
    }
    std::vector<Frame> frames() const override {
        std::lock_guard guard(lock);
        return sent;
    }

    // What the kernel holds and has not begun to send (TIOCOUTQ).
    std::size_t held() const {
        std::size_t count = stuck;
        for (auto it = sent.rbegin(); it != sent.rend() && it->start > clock; ++it) {
            ++count;
        }
        return count;
    }

    // Under the lock, from the writer's thread.
    void sleep(std::unique_lock<std::mutex>& guard, const WriterWait& wait, int fd) {
        wakeFd = fd;
        if (wait.after.count() < 0) {
            writer = Writer::Idle;
            changed.notify_all();
            guard.unlock();
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, -1);
            guard.lock();
            writer = Writer::Running;
            return;
        }
        const Micros due = clock + wait.after;
        // Work from the program is done at the instant it comes.
        while (!readable(fd)) {
            if (!stopAt || due <= *stopAt) {
                clock = std::max(clock, due);
                break;
            }
            clock = std::max(clock, *stopAt);
            writer = Writer::Parked;
            changed.notify_all();
            changed.wait_for(guard, std::chrono::milliseconds(1));
        }
        writer = Writer::Running;
    }

    mutable std::mutex lock;
    std::condition_variable changed;
    Micros clock{0};
    std::optional<Micros> stopAt;
    Writer writer = Writer::None;
    int wakeFd = -1;
    std::map<Micros, bool> cts;
    std::map<Micros, bool> dsr;
    std::deque<BYTE> arriving;
    std::vector<Frame> sent;
    std::size_t stuck = 0;
    Micros frame{0};
    bool stalled = false;
    bool failed = false;
    bool open = false;

  private:
    // The writer is done with everything before the clock's limit.
    bool quiet() const {
        if (writer == Writer::Running || (writer != Writer::None && readable(wakeFd))) {
            return false;
        }
        return writer != Writer::Parked || (stopAt && clock >= *stopAt);
    }

    bool settle(std::unique_lock<std::mutex>& guard, int timeout_ms) {
        changed.notify_all();
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!quiet()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            changed.wait_for(guard, std::chrono::milliseconds(1));
        }
        // A writer with nothing to do lets the time pass.
        if (stopAt) {
            clock = std::max(clock, *stopAt);
        }
        return true;
    }
};

class ModelledBackend final : public UartBackend {
  public:
    explicit ModelledBackend(std::shared_ptr<ModelledDevice> device) : device_(std::move(device)) {
        std::lock_guard guard(device_->lock);
        device_->open = true;
        device_->writer = ModelledDevice::Writer::Running; // until its first wait
        device_->arriving.clear();                         // as a tty's opening flushes
    }
    ~ModelledBackend() override {
        std::lock_guard guard(device_->lock);
        device_->open = false;
        device_->writer = ModelledDevice::Writer::None;
        device_->wakeFd = -1;
        device_->changed.notify_all();
    }

    IoResult receive(std::span<BYTE> into) override {
        std::lock_guard guard(device_->lock);
        return takeArriving(device_->failed, device_->arriving, into);
    }

    IoResult send(std::span<const BYTE> bytes) override {
        std::lock_guard guard(device_->lock);
        ModelledDevice& d = *device_;
        if (d.failed) {
            return {0, true};
        }
        const std::size_t taken = std::min(bytes.size(), KERNEL_BYTES - d.held());
        for (std::size_t i = 0; i < taken; ++i) {
            if (d.stalled) {
                ++d.stuck;
                continue;
            }
            const Micros start = std::max(d.clock, d.sent.empty() ? d.clock : d.sent.back().end);
            d.sent.push_back({bytes[i], start, start + d.frame});
        }
        return {taken, false};
    }

    std::size_t pendingOutput() override {
        std::lock_guard guard(device_->lock);
        return device_->held();
    }

    bool apply(const DCB& dcb) override {
        std::lock_guard guard(device_->lock);
        device_->frame = frameOf(dcb);
        return true;
    }
    void setRts(bool) override {}
    void setDtr(bool) override {}

    ModemInputs modemInputs() override {
        std::lock_guard guard(device_->lock);
        return {levelAt(device_->cts, device_->clock), levelAt(device_->dsr, device_->clock)};
    }

    void writerSleep(const WriterWait& wait, int wakeFd) override {
        std::unique_lock guard(device_->lock);
        device_->sleep(guard, wait, wakeFd);
    }

  protected:
    bool hasModemLines() const override { return true; }
    int descriptor() const override { return -1; }

  private:
    std::shared_ptr<ModelledDevice> device_;
};

Opened openModelled(const std::shared_ptr<ModelledDevice>& device) {
    Opened opened;
    {
        std::lock_guard guard(device->lock);
        opened.error = openRefusal(device->failed, device->open);
        if (opened.error != 0) {
            return opened;
        }
    }
    opened.backend = std::make_unique<ModelledBackend>(device);
    opened.backend->apply(opened.initial);
    return opened;
}

InstalledDevices<ModelledDevice>& installed() {
    static InstalledDevices<ModelledDevice> devices(openModelled);
    return devices;
}

} // namespace
} // namespace platform::comm

void platform::test::forgetModelledUarts() {
    comm::installed().forgetAll();
}

std::shared_ptr<platform::test::ModelledUart>
platform::test::installModelledUart(std::string_view portText) {
    return comm::installed().install(portText);
}

void platform::test::removeModelledUart(std::string_view portText) {
    comm::installed().remove(portText);
}
