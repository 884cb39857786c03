// The serial communications driver: the port table, the queues, output flow
// control and the mode texts. Bytes move between a device and its queues
// whenever any function here is called for its port; nothing waits.
#include <array>
#include <cctype>
#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "comm_backend.h"
#include "comm_ports.h"
#include "comm_queue.h"
#include "comm_testing.h"
#include "win/comm.h"

namespace platform::comm {
namespace {

// The queues are 16-bit counts on the classic platform.
constexpr UINT MAX_QUEUE_SIZE = 0xFFFF;
// Bounds the work of one call when a device delivers faster than it is read.
constexpr std::size_t MAX_RECEIVE_PER_CALL = 64 * 1024;

// Both SetCommState and BuildCommDCB accept only these speeds, by exact match, so a rate such as
// 14400 is refused.
constexpr UINT STANDARD_RATES[] = {110,  300,   600,   1200,  2400,   4800,
                                   9600, 19200, 38400, 57600, 115200, 230400};

// One open port: the device it owns, a queue for each direction, and the settings last accepted.
// Only pump and the calls below it move bytes between device and queues.
struct Port {
    Port(std::unique_ptr<Backend> device, UINT inSize, UINT outSize)
        : backend(std::move(device)), in(inSize), out(outSize) {}

    std::unique_ptr<Backend> backend;
    ByteQueue in;
    ByteQueue out;
    DCB dcb{};
    // CE_ bits pile up here from receiving, sending and writing until GetCommError hands them out
    // and resets them.
    UINT errors = 0;
    // Once set by markFailed this stays set until the port is closed; from then on pump leaves the
    // device alone.
    bool failed = false;
    bool xoffHold = false; // SETXOFF: output stopped as if XOFF had come
};

// A std::map keeps its entries in place, so a Port pointer stays valid while other ports are
// opened or closed. Its ascending key order is what lowestFreeId relies on.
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

// Gives the reasons why output must wait; transmit sends only while this is 0, and GetCommError
// reports the same bits as the status. The modem lines are read only when the settings ask for CTS
// or DSR flow control.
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

// Reads in chunks of 1024 bytes until one comes back short, which means the device has no more for
// now. A device that keeps filling the chunk is cut off after 64 rounds (65536 bytes), and the
// next call goes on from there.
void receive(Port& port) {
    std::array<BYTE, 1024> chunk;
    std::size_t total = 0;
    while (total < MAX_RECEIVE_PER_CALL) {
        const IoResult got = port.backend->receive(chunk);
        total += got.count;
        if (port.in.push(std::span(chunk).first(got.count)) < got.count) {
            port.errors |= CE_RXOVER; // the queue never grows: the rest is dropped
        }
        // Bytes that came along with the failure are already queued, and markFailed clears only
        // the output queue, so ReadComm can still deliver them.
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

// Sends queued output run by run. The hold state is asked again before each run, so a line that
// drops midway stops the rest, which stays queued.
void transmit(Port& port) {
    while (!port.out.empty() && holdBits(port) == 0) {
        std::span<const BYTE> run = port.out.front();
        // The backend limits how much may go now under the current settings; a budget of 0 ends
        // the call and leaves the queue untouched for a later one.
        run = run.first(std::min(run.size(), port.backend->sendBudget(port.dcb)));
        if (run.empty()) {
            return;
        }
        const IoResult sent = port.backend->send(run);
        // Only what the device took leaves the queue, so a partial send resumes at the right byte.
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
    // Receiving may itself have found the device gone, so the flag is tested a second time.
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
    // A failed port is still returned; callers that touch the backend must test the failed flag
    // themselves.
    return port;
}

// Walks the ids in ascending order and stops at the first gap: with 0, 1 and 3 open the result is
// 2, with none open it is 0.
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

bool isStandardRate(UINT baud) {
    for (const UINT rate : STANDARD_RATES) {
        if (rate == baud) {
            return true;
        }
    }
    return false;
}

std::string_view trimmed(std::string_view text) {
    // The cast matters: isspace is undefined for a negative char.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

// The whole text must be decimal digits that fit a UINT. An empty text, a sign, an inner blank, a
// trailing letter as in "8x" or an overflow gives nothing.
std::optional<UINT> parseNumber(std::string_view text) {
    UINT value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::optional<UINT> parseBaud(std::string_view text) {
    const std::optional<UINT> value = parseNumber(text);
    if (!value) {
        return std::nullopt;
    }
    if (isStandardRate(*value)) {
        return value;
    }
    // The mode command's two-digit forms: 96 is 9600, 19 is 19200.
    struct Short {
        UINT code;
        UINT baud;
    };
    constexpr Short SHORT_FORMS[] = {{11, 110},  {30, 300},  {60, 600},  {12, 1200},
                                     {24, 2400}, {48, 4800}, {96, 9600}, {19, 19200}};
    for (const Short& s : SHORT_FORMS) {
        // The length test keeps the short forms to exactly two characters: "096" also parses to 96
        // but is refused.
        if (s.code == *value && text.size() == 2) {
            return s.baud;
        }
    }
    return std::nullopt;
}

std::optional<BYTE> parseParity(std::string_view text) {
    if (text.size() != 1) {
        return std::nullopt;
    }
    switch (std::tolower(static_cast<unsigned char>(text[0]))) {
    case 'n':
        return NOPARITY;
    case 'o':
        return ODDPARITY;
    case 'e':
        return EVENPARITY;
    case 'm':
        return MARKPARITY;
    case 's':
        return SPACEPARITY;
    default:
        return std::nullopt;
    }
}

std::optional<BYTE> parseStopBits(std::string_view text) {
    if (text == "1") {
        return ONESTOPBIT;
    }
    if (text == "1.5") {
        return ONE5STOPBITS;
    }
    if (text == "2") {
        return TWOSTOPBITS;
    }
    return std::nullopt;
}

// Skips "COMn:" at the front of a mode text.
std::string_view withoutPort(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return text;
    }
    // The front part goes only when it names a port; otherwise the text stays whole, and its colon
    // then makes the speed field fail to parse.
    if (comNumber(text.substr(0, colon)) != 0) {
        return text.substr(colon + 1);
    }
    return text;
}

// Returns 0 or the IE_ code of the first setting that is out of range, without touching the
// device.
int checkSettings(const DCB& dcb) {
    if (!isStandardRate(dcb.BaudRate)) {
        return IE_BAUDRATE;
    }
    if (dcb.ByteSize < 5 || dcb.ByteSize > 8) {
        return IE_BYTESIZE;
    }
    if (dcb.Parity > SPACEPARITY || dcb.StopBits > TWOSTOPBITS) {
        return IE_DEFAULT;
    }
    return 0;
}

Opened openTarget(std::string_view portText) {
    const std::string key = portKey(portText);
    // A memory device registered under this key takes precedence over whatever the name would
    // resolve to.
    if (hasMemoryDevice(key)) {
        return openMemory(key);
    }
    const PortTarget target = resolvePort(portText);
    switch (target.kind) {
    case PortTarget::Kind::Device:
        return openTermios(target.where);
    case PortTarget::Kind::Network:
        return openNetwork(target.where);
    default:
        return Opened{nullptr, IE_BADID, {}};
    }
}

} // namespace

// Ports go without the last pump that CloseComm gives them, so output still queued is dropped.
void resetForTests() {
    ports().clear();
    forgetMemoryDevices();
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
    if (!opened.backend) {
        // A failure without a code must not return 0, because 0 is a valid port id.
        return opened.error != 0 ? opened.error : IE_HARDWARE;
    }
    const int cid = lowestFreeId();
    Port& port = ports()
                     .try_emplace(cid, std::move(opened.backend), inQueueSize, outQueueSize)
                     .first->second;
    port.dcb = opened.initial;
    // SetCommState finds its port by this field alone, so a DCB fetched with GetCommState leads
    // back to the same port.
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
    // This pump still runs under the old settings, before the new ones reach the device.
    Port* port = pumped(dcb->Id);
    if (port == nullptr) {
        return IE_NOPEN;
    }
    if (const int bad = checkSettings(*dcb); bad != 0) {
        return bad;
    }
    // If the device refuses, the stored settings stay as they were. A failed port skips the device
    // and just records the new values.
    if (!port->failed && !port->backend->apply(*dcb)) {
        return IE_HARDWARE;
    }
    port->dcb = *dcb;
    // The flag follows Parity, whatever the caller put in it.
    port->dcb.fParity = dcb->Parity != NOPARITY ? 1 : 0;
    // Output held by the old settings may go now.
    pump(*port);
    return 0;
}

// Parses "speed,parity,data bits,stop bits", where fields left off at the end keep the caller's
// values. "COM1:96,e,7,2" gives 9600, even parity, 7 data bits and 2 stop bits.
int BuildCommDCB(const char* modeText, DCB* dcb) {
    if (modeText == nullptr || dcb == nullptr) {
        return -1;
    }
    std::string_view rest = withoutPort(trimmed(modeText));
    std::array<std::string_view, 4> fields{};
    std::size_t count = 0;
    while (true) {
        const std::size_t comma = rest.find(',');
        if (count == fields.size()) {
            return -1; // more fields than speed, parity, data bits, stop bits
        }
        // Without a comma, substr takes all that remains. An empty field still counts and is
        // refused by its parser, so "9600,,8" fails.
        fields[count++] = trimmed(rest.substr(0, comma));
        if (comma == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    // Work goes on in a copy, so a text that fails halfway leaves the caller's DCB unchanged.
    DCB result = *dcb;
    const std::optional<UINT> baud = parseBaud(fields[0]);
    if (!baud) {
        return -1;
    }
    result.BaudRate = *baud;
    if (count > 1) {
        const std::optional<BYTE> parity = parseParity(fields[1]);
        if (!parity) {
            return -1;
        }
        result.Parity = *parity;
        result.fParity = *parity != NOPARITY ? 1 : 0;
    }
    if (count > 2) {
        const std::optional<UINT> bits = parseNumber(fields[2]);
        // The range is tested before narrowing to a BYTE, where 264 would turn into 8.
        if (!bits || *bits < 5 || *bits > 8) {
            return -1;
        }
        result.ByteSize = static_cast<BYTE>(*bits);
    }
    if (count > 3) {
        const std::optional<BYTE> stop = parseStopBits(fields[3]);
        if (!stop) {
            return -1;
        }
        result.StopBits = *stop;
    }
    *dcb = result;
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
        // On a failed port the line change is skipped and the call still returns 0.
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
        // Output that waited only for this hold goes out at once.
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
        // Counts what the backend still reports as pending too, so an empty queue here does not
        // hide bytes on their way out.
        stat->cbOutQue = static_cast<UINT>(port->out.size() +
                                           (port->failed ? 0 : port->backend->pendingOutput()));
    }
    const UINT errors = port->errors;
    // A failed device stays failed until it is closed.
    port->errors = port->failed ? CE_IOE : 0;
    return static_cast<int>(errors);
}

// Never waits: it returns what is queued after one pump, at most size bytes, and 0 when there is
// nothing or the arguments are unusable.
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
    // A negative result gives the count that fitted: 15 bytes into room for 10 return -10. With no
    // room at all the result is 0, and only CE_TXFULL shows the loss.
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
    // When the queue had no room the byte is not put back, and -1 says so.
    return put ? 0 : -1;
}
