// The serial communications driver: the port table, the queues and output
// flow control. Bytes move between a device and its queues
// whenever any function here is called for its port; nothing waits.
#include <array>
#include <map>
#include <string>
#include <string_view>

#include "backend.h"
#include "byte_queue.h"
#include "device_registry.h"
#include "driver.h"
#include "host/host.h"
#include "host/log.h"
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

    std::unique_ptr<Backend> backend;
    ByteQueue in;
    ByteQueue out;
    DCB dcb{};
    UINT errors = 0;
    bool failed = false;
    bool xoffHold = false; // SETXOFF: output stopped as if XOFF had come
};

std::map<int, Port>& ports() {
    static std::map<int, Port> table;
    return table;
}

Port* portOf(int cid) {
    const auto it = ports().find(cid);
    return it == ports().end() ? nullptr : &it->second;
}

// An unplugged device: what waited to go out is gone, so that a caller that
// waits for the output queue to empty is not held for ever.
void markFailed(Port& port) {
    port.failed = true;
    port.out.clear();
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

// A port that exists and is pumped, or nothing.
Port* pumped(int cid) {
    Port* port = portOf(cid);
    if (port != nullptr) {
        pump(*port);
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

Opened openTarget(std::string_view portText) {
    if (const DeviceOpener* registered = registeredDevice(portKey(portText))) {
        return (*registered)();
    }
    const PortTarget target = resolvePort(portText);
    switch (target.kind) {
    case PortTarget::Kind::Device:
        return openTermios(target.where);
    case PortTarget::Kind::Network:
        return openNetwork(target.where);
    default:
        return Opened{
            nullptr, IE_BADID, {}, "no such port, or its entry in dosdevices cannot be read"};
    }
}

// Each port's last failed opening: a port tried again and again that fails
// the same way says so once, and then only at debug level.
std::map<std::string, std::string>& lastFailures() {
    static std::map<std::string, std::string> failures;
    return failures;
}

void reportOpening(std::string_view portText, const Opened& opened) {
    const std::string key = portKey(portText);
    if (opened.backend) {
        lastFailures().erase(key);
        return;
    }
    const std::string target = platform::portDescription(portText);
    const std::string failure = (target.empty() ? "(names no port)" : target) + ": " +
                                (opened.reason.empty() ? "the device refused" : opened.reason);
    const auto [it, first] = lastFailures().try_emplace(key, failure);
    const bool repeated = !first && it->second == failure;
    it->second = failure;
    std::string label = key; // "COM1", as the other lines name a port
    if (!label.empty() && label.back() == ':') {
        label.pop_back();
    }
    log::write(repeated ? log::Level::Debug : log::Level::Warn, "%s: cannot open %s", label.c_str(),
               failure.c_str());
}

} // namespace

void closeAllPorts() {
    ports().clear();
    lastFailures().clear();
}

} // namespace platform::comm

using namespace platform::comm;

int OpenComm(const char* portText, UINT inQueueSize, UINT outQueueSize) {
    if (portText == nullptr) {
        return IE_BADID;
    }
    if (inQueueSize == 0 || outQueueSize == 0 || inQueueSize > MAX_QUEUE_SIZE ||
        outQueueSize > MAX_QUEUE_SIZE) {
        return IE_MEMORY;
    }
    Opened opened = openTarget(portText);
    reportOpening(portText, opened);
    if (!opened.backend) {
        return opened.error != 0 ? opened.error : IE_HARDWARE;
    }
    const int cid = lowestFreeId();
    Port& port = ports()
                     .try_emplace(cid, std::move(opened.backend), inQueueSize, outQueueSize)
                     .first->second;
    port.dcb = opened.initial;
    port.dcb.Id = static_cast<BYTE>(cid);
    return cid;
}

int CloseComm(int cid) {
    Port* port = portOf(cid);
    if (port == nullptr) {
        return IE_NOPEN;
    }
    // What the device takes now still goes out; nothing waits for the rest.
    pump(*port);
    ports().erase(cid);
    return 0;
}

int GetCommState(int cid, DCB* dcb) {
    Port* port = pumped(cid);
    if (port == nullptr || dcb == nullptr) {
        return IE_NOPEN;
    }
    *dcb = port->dcb;
    return 0;
}

int SetCommState(const DCB* dcb) {
    if (dcb == nullptr) {
        return IE_NOPEN;
    }
    Port* port = pumped(dcb->Id);
    if (port == nullptr) {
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
    return 0;
}

LONG EscapeCommFunction(int cid, int function) {
    Port* port = pumped(cid);
    if (port == nullptr) {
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
        break;
    default:
        return -1;
    }
    return 0;
}

int GetCommError(int cid, COMSTAT* stat) {
    Port* port = pumped(cid);
    if (port == nullptr) {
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
    Port* port = pumped(cid);
    if (port == nullptr || buffer == nullptr || size <= 0) {
        return 0;
    }
    const std::size_t got =
        port->in.pop(std::span(static_cast<BYTE*>(buffer), static_cast<std::size_t>(size)));
    return static_cast<int>(got);
}

int WriteComm(int cid, const void* buffer, int size) {
    Port* port = pumped(cid);
    if (port == nullptr || buffer == nullptr || size <= 0) {
        return 0;
    }
    if (port->failed) {
        return 0; // nothing can leave an unplugged device; CE_IOE tells why
    }
    const std::size_t taken =
        port->out.push(std::span(static_cast<const BYTE*>(buffer), static_cast<std::size_t>(size)));
    transmit(*port);
    if (taken < static_cast<std::size_t>(size)) {
        port->errors |= CE_TXFULL;
        return -static_cast<int>(taken);
    }
    return static_cast<int>(taken);
}

int UngetCommChar(int cid, char ch) {
    Port* port = portOf(cid);
    if (port == nullptr) {
        return IE_NOPEN;
    }
    // Before any pump: the byte goes back into the room its read just made.
    const bool put = port->in.pushFront(static_cast<BYTE>(ch));
    pump(*port);
    return put ? 0 : -1;
}
