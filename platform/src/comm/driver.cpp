// The serial communications driver: the port table, the queues and output
// flow control. Bytes move between a device and its queues whenever any
// function here is called for its port; nothing waits. While output is
// pending, a writer thread of the port's own moves it on as the device takes
// it, as the interrupt handler of a classic driver did, so the line stays
// busy however late the program calls. With nothing pending the writer
// sleeps until the program writes. Each port's lock guards its queues and its
// device against the two.
#include <array>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <string_view>
#include <sys/eventfd.h>
#include <unistd.h>

#include "backend.h"
#include "byte_queue.h"
#include "device_registry.h"
#include "driver.h"
#include "host/host.h"
#include "host/log.h"
#include "host/port_opening.h"
#include "network.h"
#include "opening.h"
#include "port_map.h"
#include "settings.h"
#include "win/comm.h"

namespace platform::comm {
namespace {

// The queues are 16-bit counts on the classic platform.
constexpr UINT MAX_QUEUE_SIZE = 0xFFFF;
// Bounds the work of one call when a device delivers faster than it is read.
constexpr std::size_t MAX_RECEIVE_PER_CALL = 64 * 1024;

struct Port {
    Port(std::unique_ptr<Backend> device, UINT inSize, UINT outSize)
        : backend(std::move(device)), in(inSize), out(outSize) {}
    ~Port() {
        if (writerRunning) {
            {
                std::lock_guard guard(lock);
                closing = true;
            }
            wakeWriter();
            ::pthread_join(writer, nullptr);
        }
        if (wakeFd >= 0) {
            ::close(wakeFd);
        }
    }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    void wakeWriter() const {
        const std::uint64_t one = 1;
        // A full counter has a wake-up pending already.
        [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
    }

    std::mutex lock;
    std::unique_ptr<Backend> backend;
    ByteQueue in;
    ByteQueue out;
    DCB dcb{};
    UINT errors = 0;
    bool failed = false;
    bool xoffHold = false; // SETXOFF: output stopped as if XOFF had come
    int heldPolls = 0;     // readings of the lines in a row that held output back
    bool closing = false;
    int wakeFd = -1;
    pthread_t writer{};
    bool writerRunning = false;
    std::string label; // "COM1", as the log names the port
};

std::map<int, std::unique_ptr<Port>>& ports() {
    static std::map<int, std::unique_ptr<Port>> table;
    return table;
}

Port* portOf(int cid) {
    const auto it = ports().find(cid);
    return it == ports().end() ? nullptr : it->second.get();
}

// An unplugged device: what waited to go out is gone, so that a caller that
// waits for the output queue to empty is not held for ever; and what came in
// before the loss is gone too, since the part of an exchange that arrived
// could be read as commands of its own.
void markFailed(Port& port) {
    port.failed = true;
    port.out.clear();
    port.in.clear();
    port.errors |= CE_IOE;
}

BYTE holdBits(Port& port) {
    BYTE bits = 0;
    if (port.dcb.fOutxCtsFlow != 0 || port.dcb.fOutxDsrFlow != 0) {
        const ModemInputs inputs = port.backend->modemInputs();
        if (port.dcb.fOutxCtsFlow != 0 && !inputs.cts) {
            bits |= CSTF_CTSHOLD;
        }
        if (port.dcb.fOutxDsrFlow != 0 && !inputs.dsr) {
            bits |= CSTF_DSRHOLD;
        }
    }
    if (port.xoffHold) {
        bits |= CSTF_XOFFHOLD;
    }
    return bits;
}

void receive(Port& port) {
    std::array<BYTE, 1024> chunk;
    std::size_t total = 0;
    while (total < MAX_RECEIVE_PER_CALL) {
        const IoResult got = port.backend->receive(chunk);
        total += got.count;
        if (port.in.push(std::span(chunk).first(got.count)) < got.count) {
            port.errors |= CE_RXOVER; // the queue never grows: the rest is dropped
        }
        if (got.failed) {
            markFailed(port);
            return;
        }
        if (got.count < chunk.size()) {
            break;
        }
    }
    port.errors |= port.backend->takeLineErrors();
}

void transmit(Port& port) {
    while (!port.out.empty() && holdBits(port) == 0) {
        std::span<const BYTE> run = port.out.front();
        run = run.first(std::min(run.size(), port.backend->sendBudget(port.dcb)));
        if (run.empty()) {
            return;
        }
        const IoResult sent = port.backend->send(run);
        port.out.drop(sent.count);
        if (sent.failed) {
            markFailed(port);
            return;
        }
        if (sent.count < run.size()) {
            return; // the device takes no more now
        }
    }
}

void pump(Port& port) {
    if (port.failed) {
        return;
    }
    receive(port);
    if (!port.failed) {
        transmit(port);
    }
}

// Output is left that the device did not take: the writer takes it on.
void handOnToWriter(const Port& port) {
    if (!port.failed && !port.out.empty()) {
        port.wakeWriter();
    }
}

// One round of the writer: what may go now goes; then how long to wait.
WriterWait serviceOutput(Port& port) {
    if (!port.failed && !port.out.empty()) {
        transmit(port);
    }
    if (port.failed || port.out.empty()) {
        port.heldPolls = 0;
        return {};
    }
    const BYTE hold = holdBits(port);
    if (hold == 0) {
        port.heldPolls = 0;
        return port.backend->roomWait(port.dcb);
    }
    if ((hold & (CSTF_CTSHOLD | CSTF_DSRHOLD)) == 0) {
        return {}; // held by SETXOFF alone: SETXON wakes the writer
    }
    // Held by CTS or DSR: the inputs are read again after the wait.
    const bool longHeld = ++port.heldPolls > LINE_POLLS_BEFORE_LONG;
    return {-1, 0, longHeld ? LINE_POLL_LONG_HELD : LINE_POLL};
}

void* writerMain(void* arg) {
    Port& port = *static_cast<Port*>(arg);
    std::unique_lock guard(port.lock);
    while (!port.closing) {
        const WriterWait wait = serviceOutput(port);
        guard.unlock();
        port.backend->writerSleep(wait, port.wakeFd);
        std::uint64_t count;
        [[maybe_unused]] const ssize_t n = ::read(port.wakeFd, &count, sizeof count);
        guard.lock();
    }
    return nullptr;
}

bool startWriter(Port& port) {
    port.wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (port.wakeFd < 0) {
        return false;
    }
    // Signals stay with the program's thread: the writer blocks them all.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    port.writerRunning = ::pthread_create(&port.writer, nullptr, writerMain, &port) == 0;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (port.writerRunning) {
        ::pthread_setname_np(port.writer, "comm writer");
    }
    return port.writerRunning;
}

// A port, locked and pumped; empty when the id names none.
struct Locked {
    Port* port = nullptr;
    std::unique_lock<std::mutex> guard;

    explicit operator bool() const { return port != nullptr; }
    Port* operator->() const { return port; }
    Port& operator*() const { return *port; }
};

Locked locked(int cid) {
    Port* port = portOf(cid);
    if (port == nullptr) {
        return {};
    }
    return {port, std::unique_lock(port->lock)};
}

// On the program's thread, which alone writes the log.
Locked pumped(int cid) {
    Locked port = locked(cid);
    if (port) {
        pump(*port);
        for (const std::string& notice : port->backend->takeNotices()) {
            log::write(log::Level::Warn, "%s: %s", port->label.c_str(), notice.c_str());
        }
    }
    return port;
}

int lowestFreeId() {
    int cid = 0;
    for (const auto& [used, port] : ports()) {
        if (used != cid) {
            break;
        }
        ++cid;
    }
    return cid;
}

// Where each port was last opened through a missing dosdevices entry
// (/dev/ttyS<N-1>): only there is a lost device looked for without one.
std::map<std::string, bool>& openedByFallback() {
    static std::map<std::string, bool> fallback;
    return fallback;
}

// A network port being opened beside the program.
struct Pending {
    std::string key;
    std::unique_ptr<PendingOpening> opening;
};
std::optional<Pending>& pendingOpening() {
    static std::optional<Pending> pending;
    return pending;
}

// The device behind the port text, or a network opening started (pending
// set); fallback tells whether it is the one for a missing entry.
Opened openTarget(std::string_view portText, platform::PortOpening why, bool* fallback,
                  std::string* described) {
    *fallback = false;
    if (const DeviceOpener* registered = registeredDevice(portKey(portText))) {
        return (*registered)();
    }
    const PortTarget target = resolvePort(portText);
    if (target.fallback && why == platform::PortOpening::Reopening &&
        !openedByFallback()[portKey(portText)]) {
        // The entry of a udev link that flaps, or of a simulator gone for a
        // moment: whatever is on the fallback port is not the plotter.
        *described = target.entry;
        return Opened{nullptr, IE_HARDWARE, {}, "no such entry; the lost device is awaited there"};
    }
    *fallback = target.fallback;
    switch (target.kind) {
    case PortTarget::Kind::Device:
        return openTermios(target.where);
    case PortTarget::Kind::Network: {
        const std::optional<NetworkAddress> address = parseNetworkAddress(target.where);
        if (!address) {
            return Opened{nullptr,
                          IE_BADID,
                          {},
                          "not an address of the form tcp://HOST:PORT or rfc2217://HOST:PORT"};
        }
        pendingOpening() = Pending{
            portKey(portText), std::make_unique<PendingOpening>(*address, networkState().lookup)};
        return {};
    }
    default:
        return Opened{
            nullptr, IE_BADID, {}, "no such port, or its entry in dosdevices cannot be read"};
    }
}

// "COM1", as the other lines name a port.
std::string portLabel(std::string key) {
    if (!key.empty() && key.back() == ':') {
        key.pop_back();
    }
    return key;
}

// Each port's last failed opening: a port tried again and again that fails
// the same way says so once, and then only at debug level.
std::map<std::string, std::string>& lastFailures() {
    static std::map<std::string, std::string> failures;
    return failures;
}

void reportOpening(std::string_view portText, const Opened& opened, std::string target) {
    const std::string key = portKey(portText);
    if (opened.backend) {
        lastFailures().erase(key);
        return;
    }
    if (target.empty()) {
        target = platform::portDescription(portText);
    }
    const std::string failure = (target.empty() ? "(names no port)" : target) + ": " +
                                (opened.reason.empty() ? "the device refused" : opened.reason);
    const auto [it, first] = lastFailures().try_emplace(key, failure);
    const bool repeated = !first && it->second == failure;
    it->second = failure;
    log::write(repeated ? log::Level::Debug : log::Level::Warn, "%s: cannot open %s",
               portLabel(key).c_str(), failure.c_str());
}

// A port opened, or why not: the port id or an IE_ code.
int finishOpening(std::string_view portText, Opened opened, bool fallback,
                  const std::string& described, UINT inQueueSize, UINT outQueueSize) {
    reportOpening(portText, opened, described);
    if (!opened.backend) {
        return opened.error != 0 ? opened.error : IE_HARDWARE;
    }
    auto port = std::make_unique<Port>(std::move(opened.backend), inQueueSize, outQueueSize);
    const int cid = lowestFreeId();
    port->dcb = opened.initial;
    port->dcb.Id = static_cast<BYTE>(cid);
    port->label = portLabel(portKey(portText));
    if (!startWriter(*port)) {
        return IE_MEMORY;
    }
    ports().emplace(cid, std::move(port));
    openedByFallback()[portKey(portText)] = fallback;
    return cid;
}

bool badQueues(UINT inQueueSize, UINT outQueueSize) {
    return inQueueSize == 0 || outQueueSize == 0 || inQueueSize > MAX_QUEUE_SIZE ||
           outQueueSize > MAX_QUEUE_SIZE;
}

} // namespace

void closeAllPorts() {
    pendingOpening().reset();
    // Each port's writer is stopped before its device goes.
    ports().clear();
    lastFailures().clear();
    openedByFallback().clear();
    networkState().reset();
}

} // namespace platform::comm

using namespace platform::comm;

int platform::openCommNow(const char* portText, UINT inQueueSize, UINT outQueueSize,
                          PortOpening why) {
    if (portText == nullptr) {
        return IE_BADID;
    }
    if (badQueues(inQueueSize, outQueueSize)) {
        return IE_MEMORY;
    }
    std::optional<Pending>& pending = pendingOpening();
    if (pending && pending->key == portKey(portText)) {
        std::optional<Opened> outcome = pending->opening->take();
        if (!outcome) {
            return OPEN_PENDING;
        }
        pending.reset();
        return finishOpening(portText, std::move(*outcome), false, {}, inQueueSize, outQueueSize);
    }
    pending.reset(); // another port's: given up
    bool fallback = false;
    std::string described;
    Opened opened = openTarget(portText, why, &fallback, &described);
    if (pending) {
        return OPEN_PENDING;
    }
    return finishOpening(portText, std::move(opened), fallback, described, inQueueSize,
                         outQueueSize);
}

void platform::abandonOpening() {
    pendingOpening().reset();
}

int OpenComm(const char* portText, UINT inQueueSize, UINT outQueueSize) {
    const int cid =
        platform::openCommNow(portText, inQueueSize, outQueueSize, platform::PortOpening::Chosen);
    std::optional<Pending>& pending = pendingOpening();
    if (cid != platform::OPEN_PENDING || !pending) {
        return cid;
    }
    Opened outcome = pending->opening->wait();
    pending.reset();
    return finishOpening(portText, std::move(outcome), false, {}, inQueueSize, outQueueSize);
}

int CloseComm(int cid) {
    {
        Locked port = locked(cid);
        if (!port) {
            return IE_NOPEN;
        }
        // What the device takes now still goes out; nothing waits for the rest.
        pump(*port);
    }
    ports().erase(cid);
    return 0;
}

int GetCommState(int cid, DCB* dcb) {
    Locked port = pumped(cid);
    if (!port || dcb == nullptr) {
        return IE_NOPEN;
    }
    *dcb = port->dcb;
    return 0;
}

int SetCommState(const DCB* dcb) {
    if (dcb == nullptr) {
        return IE_NOPEN;
    }
    Locked port = pumped(dcb->Id);
    if (!port) {
        return IE_NOPEN;
    }
    if (const int bad = checkSettings(*dcb); bad != 0) {
        return bad;
    }
    if (!port->failed && !port->backend->apply(*dcb)) {
        return IE_HARDWARE;
    }
    port->dcb = *dcb;
    port->dcb.fParity = dcb->Parity != NOPARITY ? 1 : 0;
    // Output held by the old settings may go now.
    pump(*port);
    handOnToWriter(*port);
    return 0;
}

LONG EscapeCommFunction(int cid, int function) {
    Locked port = pumped(cid);
    if (!port) {
        return IE_NOPEN;
    }
    switch (function) {
    case SETRTS:
    case CLRRTS:
        if (!port->failed) {
            port->backend->setRts(function == SETRTS);
        }
        break;
    case SETDTR:
    case CLRDTR:
        if (!port->failed) {
            port->backend->setDtr(function == SETDTR);
        }
        break;
    case SETXOFF:
        port->xoffHold = true;
        break;
    case SETXON:
        port->xoffHold = false;
        pump(*port);
        handOnToWriter(*port);
        break;
    default:
        return -1;
    }
    return 0;
}

int GetCommError(int cid, COMSTAT* stat) {
    Locked port = pumped(cid);
    if (!port) {
        if (stat != nullptr) {
            *stat = COMSTAT{};
        }
        return static_cast<int>(CE_MODE);
    }
    if (stat != nullptr) {
        stat->status = port->failed ? 0 : holdBits(*port);
        stat->cbInQue = static_cast<UINT>(port->in.size());
        stat->cbOutQue = static_cast<UINT>(port->out.size() +
                                           (port->failed ? 0 : port->backend->pendingOutput()));
    }
    const UINT errors = port->errors;
    // A failed device stays failed until it is closed.
    port->errors = port->failed ? CE_IOE : 0;
    return static_cast<int>(errors);
}

int ReadComm(int cid, void* buffer, int size) {
    Locked port = pumped(cid);
    if (!port || buffer == nullptr || size <= 0) {
        return 0;
    }
    const std::size_t got =
        port->in.pop(std::span(static_cast<BYTE*>(buffer), static_cast<std::size_t>(size)));
    return static_cast<int>(got);
}

int WriteComm(int cid, const void* buffer, int size) {
    Locked port = pumped(cid);
    if (!port || buffer == nullptr || size <= 0) {
        return 0;
    }
    if (port->failed) {
        return 0; // nothing can leave an unplugged device; CE_IOE tells why
    }
    const std::size_t taken =
        port->out.push(std::span(static_cast<const BYTE*>(buffer), static_cast<std::size_t>(size)));
    transmit(*port);
    handOnToWriter(*port);
    if (taken < static_cast<std::size_t>(size)) {
        port->errors |= CE_TXFULL;
        return -static_cast<int>(taken);
    }
    return static_cast<int>(taken);
}

int UngetCommChar(int cid, char ch) {
    Locked port = locked(cid);
    if (!port) {
        return IE_NOPEN;
    }
    // A byte read before the device was lost goes nowhere.
    if (port->failed) {
        return -1;
    }
    // Before any pump: the byte goes back into the room its read just made.
    const bool put = port->in.pushFront(static_cast<BYTE>(ch));
    pump(*port);
    return put ? 0 : -1;
}
