// The in-memory serial device of the tests: the test plays the plotter on one
// side, the driver's port is the other. Each device is registered with the
// driver under its port key while it is installed. The driver's writer may
// reach it while the test does, hence its lock.
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "comm/backend.h"
#include "comm/device_registry.h"
#include "comm/port_map.h"
#include "core_reset.h"
#include "testing/core.h"

namespace platform::comm {
namespace {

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
    void fail() override {
        std::lock_guard guard(lock);
        failed = true;
    }
    void restore() override {
        std::lock_guard guard(lock);
        failed = false;
    }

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
};

std::map<std::string, std::shared_ptr<MemoryDevice>>& devices() {
    static std::map<std::string, std::shared_ptr<MemoryDevice>> installed;
    return installed;
}

class MemoryBackend final : public Backend {
  public:
    explicit MemoryBackend(std::shared_ptr<MemoryDevice> device) : device_(std::move(device)) {
        std::lock_guard guard(device_->lock);
        device_->open = true;
        ++device_->opens;
    }
    ~MemoryBackend() override {
        std::lock_guard guard(device_->lock);
        device_->open = false;
    }

    IoResult receive(std::span<BYTE> into) override {
        std::lock_guard guard(device_->lock);
        if (device_->failed) {
            return {0, true};
        }
        std::size_t count = 0;
        while (count < into.size() && !device_->arriving.empty()) {
            into[count++] = device_->arriving.front();
            device_->arriving.pop_front();
        }
        return {count, false};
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

Opened openMemory(const std::shared_ptr<MemoryDevice>& device) {
    Opened opened;
    std::unique_lock guard(device->lock);
    if (device->failed) {
        opened.error = IE_HARDWARE;
        return opened;
    }
    if (device->open) {
        opened.error = IE_OPEN;
        return opened;
    }
    opened.initial = device->applied;
    guard.unlock();
    opened.backend = std::make_unique<MemoryBackend>(device);
    return opened;
}

} // namespace
} // namespace platform::comm

void platform::test::forgetMemoryComms() {
    for (const auto& [key, device] : comm::devices()) {
        comm::unregisterDevice(key);
    }
    comm::devices().clear();
}

std::shared_ptr<platform::test::MemoryComm>
platform::test::installMemoryComm(std::string_view portText) {
    auto device = std::make_shared<comm::MemoryDevice>();
    const std::string key = comm::portKey(portText);
    comm::devices()[key] = device;
    comm::registerDevice(key, [device] { return comm::openMemory(device); });
    return device;
}

void platform::test::removeMemoryComm(std::string_view portText) {
    const std::string key = comm::portKey(portText);
    comm::devices().erase(key);
    comm::unregisterDevice(key);
}
