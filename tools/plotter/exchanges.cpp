/*
 * Plays one scripted command at a time against the PC on the serial line and reports how it went
 * as an Outcome. runCommand hands the command to an Exchange, which picks a method by name, sends
 * and receives through the session's line, and checks each reply before taking the next step.
 * Exchanges open with a five-byte packet, and job data or a title block follows only once the
 * reply has been accepted. The expected status lives in the session, so an expect-status command
 * affects the exchanges played after it, not those before.
 */
#include "exchanges.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <thread>

namespace plotter {
namespace {

// Every packet has the same five bytes: kind, job number or status, length high byte, length low
// byte, checksum of the data.
constexpr std::size_t PACKET = 5;
constexpr std::size_t SELECT_BLOCK = 32;
constexpr std::uint8_t CMD_SAVE = 1;
constexpr std::uint8_t CMD_RECALL = 2;
constexpr std::uint8_t CMD_NOOP = 3;
constexpr std::uint8_t CMD_SEARCH = 4;
constexpr std::uint8_t REPLY_STATUS = 9;
constexpr int STATUS_OK = 0;

// The length goes out high byte first: 300 is 0x012C and becomes 1, 44. Anything above 65535 would
// lose its upper bits here, so callers must check the size first.
Bytes packet(std::uint8_t kind, std::uint8_t number, std::size_t length, std::uint8_t sum) {
    return {kind, number, static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length & 0xFF), sum};
}

// Reverses the split made by packet: bytes 1, 44 give 1 * 256 + 44 = 300.
std::size_t lengthOf(const Bytes& p) {
    return (static_cast<std::size_t>(p[2]) << 8) | p[3];
}

// Byte 1 is left out of the test because it carries the status itself, which the caller passes on
// to ended.
bool isStatusReply(const Bytes& p) {
    return p[0] == REPLY_STATUS && p[2] == 0 && p[3] == 0 && p[4] == 0;
}

// The whole text has to be a decimal number within the range. Empty text, "12x", "+5" and values
// too large for an int all give nullopt, because from_chars either reports an error or stops
// before the end.
std::optional<int> number(const std::string& text, int low, int high) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

Outcome fromRead(ReadOutcome r) {
    return r == ReadOutcome::Ok ? Outcome::Ok
                                : (r == ReadOutcome::Timeout ? Outcome::TimedOut : Outcome::Failed);
}

// Holds references only, so the session and the command must outlive it; runCommand makes one for
// a single call.
class Exchange {
  public:
    Exchange(Session& session, const Command& command) : s_(session), c_(command) {}

    Outcome run() {
        const std::string& n = c_.name;
        if (n == "save") {
            return save();
        }
        if (n == "recall") {
            return recall();
        }
        if (n == "search") {
            return search();
        }
        if (n == "noop") {
            return noop();
        }
        if (n == "raw") {
            return raw();
        }
        if (n == "expect") {
            return expect();
        }
        if (n == "expect-select") {
            return expectSelect();
        }
        if (n == "expect-status") {
            const auto v = number(c_.words[0], 0, 255);
            if (!v) {
                return fail("expect-status needs a status from 0 to 255");
            }
            // Stored in the session, not in this object, so it stays in force for later commands
            // until another expect-status replaces it.
            s_.expectStatus = *v;
            return Outcome::Ok;
        }
        if (n == "wait") {
            const auto ms = number(c_.words[0], 0, 24 * 3600 * 1000);
            if (!ms) {
                return fail("wait needs milliseconds");
            }
            // No exchange is under way: the PC closing the line now is its
            // normal end, not a broken exchange.
            return s_.line.pause(*ms) ? Outcome::Ok : Outcome::Closed;
        }
        if (n == "cts-drop") {
            const auto in = number(c_.words[0], 0, 24 * 3600 * 1000);
            const auto hold = number(c_.words[1], 0, 24 * 3600 * 1000);
            if (!in || !hold) {
                return fail("cts-drop needs two times in milliseconds");
            }
            s_.line.dropCtsLater(*in, *hold);
            return Outcome::Ok;
        }
        if (n == "cts" || n == "dsr") {
            const auto v = number(c_.words[0], 0, 1);
            if (!v) {
                return fail(n + " takes 0 or 1");
            }
            const bool ok = n == "cts" ? s_.line.setCts(*v == 1) : s_.line.setDsr(*v == 1);
            return ok ? Outcome::Ok : fail(n + " needs a line that carries it (--rfc2217-listen)");
        }
        return fail("unknown command " + n);
    }

  private:
    // Returns Failed so that a caller can log the reason and leave in one statement.
    Outcome fail(const std::string& why) {
        s_.line.note("FAILED: " + c_.name + ": " + why);
        return Outcome::Failed;
    }

    // An exchange that ended with a status: right only when it is the one expected.
    Outcome ended(int status) {
        // Refusals by the PC come through here too: with 4 expected, a reply of [9, 4, 0, 0, 0]
        // counts as success, and an exchange that completes normally counts as a failure.
        if (status != s_.expectStatus) {
            return fail("ended with status " + std::to_string(status) + ", expected " +
                        std::to_string(s_.expectStatus));
        }
        s_.line.note(c_.name + ": status " + std::to_string(status));
        return Outcome::Ok;
    }

    Outcome readPacket(const std::string& label, Bytes* p) {
        return fromRead(s_.line.receive(PACKET, label, p));
    }

    std::optional<int> jobNumber() { return number(c_.words[0], 0, 255); }

    Outcome save() {
        const auto job = jobNumber();
        if (!job) {
            return fail("a job number from 0 to 255");
        }
        std::ifstream in(c_.words[1], std::ios::binary);
        if (!in) {
            return fail("cannot read " + c_.words[1]);
        }
        const Bytes data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // The length field has two bytes, so this must come before packet is built: 65536 bytes
        // would be announced as 0.
        if (data.size() > 0xFFFF) {
            return fail("more than 65535 bytes");
        }
        if (!s_.line.send(
                packet(CMD_SAVE, static_cast<std::uint8_t>(*job), data.size(), sum8(data)),
                "save command")) {
            return fail("line lost");
        }
        Bytes reply;
        if (const Outcome o = readPacket("save reply", &reply); o != Outcome::Ok) {
            return o;
        }
        if (isStatusReply(reply)) {
            return ended(reply[1]); // refused before the data: [9, 4, 0, 0, 0]
        }
        // Job 0 leaves the choice of number to the PC, but the reply must then name a real one.
        // Asked for 0, [1, 7, 0, 0, 0] is accepted as job 7; asked for 5, the same reply is an
        // error.
        if (reply[0] != CMD_SAVE || reply[2] != 0 || reply[3] != 0 || reply[4] != 0 ||
            (*job != 0 && reply[1] != *job) || reply[1] == 0) {
            return fail("not a save reply: " + hex(reply));
        }
        s_.line.note("save: stored as job " + std::to_string(reply[1]));
        // The data waits until the PC has accepted the command; its checksum was already sent in
        // that command.
        if (!s_.line.send(data, "job data")) {
            return fail("line lost");
        }
        Bytes status;
        if (const Outcome o = readPacket("status reply", &status); o != Outcome::Ok) {
            return o;
        }
        if (!isStatusReply(status)) {
            return fail("not a status reply: " + hex(status));
        }
        return ended(status[1]);
    }

    // The reply to a recall or a search: its packet, then after the go-ahead its data.
    Outcome fetch(std::uint8_t kind, const std::string& what, Bytes* reply, Bytes* data) {
        // Ok has two meanings for the caller: the data has arrived and matches its checksum, or
        // the PC answered with the expected status and data is still empty. Only the reply packet
        // tells them apart.
        const auto job = jobNumber();
        if (!job) {
            return fail("a job number from 0 to 255");
        }
        if (!s_.line.send(packet(kind, static_cast<std::uint8_t>(*job), 0, 0), what + " command")) {
            return fail("line lost");
        }
        if (const Outcome o = readPacket(what + " reply", reply); o != Outcome::Ok) {
            return o;
        }
        if (isStatusReply(*reply)) {
            return ended((*reply)[1]); // no such job: [9, 4, 0, 0, 0]
        }
        if ((*reply)[0] != kind) {
            return fail("not a " + what + " reply: " + hex(*reply));
        }
        if (kind == CMD_RECALL && (*reply)[1] != *job) {
            return fail("the reply names job " + std::to_string((*reply)[1]));
        }
        // A search may answer with the requested job or a higher one: starting from 3, job 5 is
        // fine and job 2 is not.
        if (kind == CMD_SEARCH && (*reply)[1] < *job) {
            return fail("the search found job " + std::to_string((*reply)[1]) + " below " +
                        std::to_string(*job));
        }
        // Five zero bytes tell the PC to go on; the data is read only after they are sent.
        if (!s_.line.send(Bytes(PACKET, 0), "go-ahead")) {
            return fail("line lost");
        }
        if (const Outcome o = fromRead(s_.line.receive(lengthOf(*reply), what + " data", data));
            o != Outcome::Ok) {
            return o;
        }
        if (sum8(*data) != (*reply)[4]) {
            return fail("the data adds up to " + std::to_string(sum8(*data)) +
                        ", the reply announced " + std::to_string((*reply)[4]));
        }
        return Outcome::Ok;
    }

    Outcome recall() {
        Bytes reply, data;
        // An expected refusal comes back as Ok without data, so the reply is tested as well;
        // otherwise an empty file would be written.
        if (const Outcome o = fetch(CMD_RECALL, "recall", &reply, &data);
            o != Outcome::Ok || isStatusReply(reply)) {
            return o;
        }
        std::ofstream out(c_.words[1], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(data.size()));
        // A file that could not be opened leaves the stream in a failed state, so this test
        // catches that case too.
        if (!out) {
            return fail("cannot write " + c_.words[1]);
        }
        // No status packet follows the data, so a completed recall is judged as status 0.
        return ended(STATUS_OK);
    }

    Outcome search() {
        Bytes reply, data;
        if (const Outcome o = fetch(CMD_SEARCH, "search", &reply, &data);
            o != Outcome::Ok || isStatusReply(reply)) {
            return o;
        }
        // The length byte of the title, then the title.
        if (data.empty() || data[0] + 1u != data.size()) {
            // A block of 3 and three characters has size 4 and passes. Emptiness is tested first
            // because there would be no length byte to read.
            return fail("the title block does not match its length byte");
        }
        s_.line.note("search: found job " + std::to_string(reply[1]) + " \"" +
                     std::string(data.begin() + 1, data.end()) + "\"");
        return ended(STATUS_OK);
    }

    Outcome noop() {
        if (!s_.line.send(packet(CMD_NOOP, 0, 0, 0), "command 3")) {
            return fail("line lost");
        }
        Bytes reply;
        if (const Outcome o = readPacket("status reply", &reply); o != Outcome::Ok) {
            return o;
        }
        if (!isStatusReply(reply)) {
            return fail("not a status reply: " + hex(reply));
        }
        return ended(reply[1]);
    }

    // Only sends; an answer has to be picked up by a following command such as expect.
    Outcome raw() {
        const auto bytes = parseHex(c_.words);
        if (!bytes) {
            return fail("bytes in hex");
        }
        return s_.line.send(*bytes, "raw bytes") ? Outcome::Ok : fail("line lost");
    }

    Outcome expect() {
        const auto want = parseHex(c_.words);
        if (!want) {
            return fail("bytes in hex");
        }
        Bytes got;
        // Asks for exactly as many bytes as the command lists, then compares them all.
        if (const Outcome o = fromRead(s_.line.receive(want->size(), "expected bytes", &got));
            o != Outcome::Ok) {
            return o;
        }
        return got == *want ? Outcome::Ok : fail("expected " + hex(*want));
    }

    Outcome expectSelect() {
        const auto device = number(c_.words[0], 0, 65535);
        if (!device) {
            return fail("a device number");
        }
        Bytes block;
        if (const Outcome o =
                fromRead(s_.line.receive(SELECT_BLOCK, "device-select block", &block));
            o != Outcome::Ok) {
            return o;
        }
        // Only the 23 bytes at offsets 5 to 27 carry the number.
        const std::uint8_t sum = sum8(std::span(block).subspan(5, 23));
        // The sum is a single byte, so only the low byte of the device number can be compared:
        // device 300 matches a sum of 44, just as device 44 does.
        if (sum != (*device & 0xFF)) {
            return fail("the block selects device " + std::to_string(sum));
        }
        s_.line.note("device-select block for device " + std::to_string(*device));
        return Outcome::Ok;
    }

    Session& s_;
    const Command& c_;
};

} // namespace

// Adds the bytes modulo 256: 200 + 100 = 300 gives 44, and no bytes give 0.
std::uint8_t sum8(std::span<const std::uint8_t> bytes) {
    unsigned sum = 0;
    for (const std::uint8_t b : bytes) {
        sum += b;
    }
    return static_cast<std::uint8_t>(sum);
}

Outcome runCommand(Session& session, const Command& command) {
    return Exchange(session, command).run();
}

} // namespace plotter
