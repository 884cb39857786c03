// vxsetup listen: the port opened as the link opens it, nothing sent, and
// what arrives while the user presses a key on the plotter told apart:
// well-formed packets, or bytes that the line's settings make of something
// sent at others.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "host/host.h"
#include "host/log.h"
#include "host/log_sink.h"
#include "profile.h"
#include "win/comm.h"

namespace vxsetup {

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;
constexpr int QUEUE_SIZE = 5128;
constexpr int PACKET_SIZE = 5;

std::string hex(const unsigned char* b, std::size_t n) {
    std::string out;
    // Room for the longest piece: a space, two digits and the closing zero.
    char two[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, i == 0 ? "%02x" : " %02x", b[i]);
        out += two;
    }
    return out;
}

// What a command packet from the plotter asks.
std::string meaning(const unsigned char* p) {
    const int job = p[1];
    const unsigned length = static_cast<unsigned>(p[2] << 8 | p[3]);
    switch (p[0]) {
    case 1:
        return "save of job " +
               (job == 0 ? std::string("(the PC picks the number)") : std::to_string(job)) + ", " +
               platform::log::count(length) + " bytes to follow, checksum " + std::to_string(p[4]);
    case 2:
        return "recall of job " + std::to_string(job);
    case 3:
        return "the acknowledged command (3)";
    default:
        return "search from job " + std::to_string(job) + " on";
    }
}

struct Heard {
    Bytes bytes;
    UINT errors = 0;
};

} // namespace

int listen(const std::string& given, int seconds) {
    const std::string home = chooseHome(given);
    Rows setup;
    const std::optional<Plotter> plotter = readProfile(setup);
    Rows rows;
    if (!plotter) {
        // With no plotter to listen to, whatever kept the profile from being read becomes a
        // failure here; rows that were fine are left out.
        for (const Row& r : setup.all()) {
            if (r.level != Level::Ok) {
                rows.fail(r.name, r.detail, r.fix);
            }
        }
        rows.print();
        return EXIT_FAIL;
    }
    // plotter->settings starts with the port's name, which BuildCommDCB needs but the messages do
    // not. With the port "COM1:", "COM1:9600,e,8,1" is cut to "9600,e,8,1".
    const std::string settings = plotter->settings.substr(std::strlen(plotter->entry.port));
    // The claim comes before the port is opened, so that two readers do not share the incoming
    // bytes. A refusal text means the lock could not be examined; an empty one means another
    // instance holds it.
    if (!platform::claimInstance()) {
        if (const std::string& why = platform::instanceLockRefusal(); !why.empty()) {
            rows.fail("open", "whether Vessaro serves this home cannot be told (" + why + ")",
                      "listen as the home's user, or as root");
        } else {
            rows.fail("open", "Vessaro serves this home and holds the port",
                      "stop it first (systemctl stop vessaro@NAME, or close its window)");
        }
        rows.print();
        return rows.exitStatus();
    }
    std::string reason;
    platform::log::setSink([&reason](const std::string& line) { reason = line; });
    const int id = OpenComm(plotter->entry.port, QUEUE_SIZE, QUEUE_SIZE);
    // The sink refers to the local `reason`, so it must be removed before this function returns,
    // on the failing path too.
    platform::log::setSink({});
    if (id < 0) {
        // The reason is cut after "cannot open ", 12 characters, as the row is already named
        // "open". A line without those words is shown whole.
        const std::size_t at = reason.find("cannot open ");
        rows.fail("open", at == std::string::npos ? reason : reason.substr(at + 12),
                  "vxsetup check names the cause");
        rows.print();
        return rows.exitStatus();
    }
    // As the link sets the port, but with no select block and no handshake:
    // nothing is sent.
    DCB dcb{};
    // BuildCommDCB fills in only what the settings text names, so the DCB must first hold the
    // port's current state.
    GetCommState(id, &dcb);
    BuildCommDCB(plotter->settings.c_str(), &dcb);
    // With output flow control off, the state of the plotter's CTS and DSR lines does not matter
    // here.
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    SetCommState(&dcb);
    EscapeCommFunction(id, plotter->noDeviceNumber() ? SETRTS : CLRRTS);
    EscapeCommFunction(id, SETDTR);
    std::printf("listening on %s (%s) at %s for %d s: press a key on the plotter (save, recall "
                "or search)\n",
                plotter->entry.port, platform::portDescription(plotter->entry.port).c_str(),
                settings.c_str(), seconds);
    std::fflush(stdout);

    Heard heard;
    const auto start = Clock::now();
    const auto until = start + std::chrono::seconds(seconds);
    while (Clock::now() < until) {
        COMSTAT stat{};
        // GetCommError clears the errors it reports, so they are gathered over the whole run; one
        // parity error early on still counts at the end.
        heard.errors |= static_cast<UINT>(GetCommError(id, &stat));
        if (stat.cbInQue > 0) {
            unsigned char buffer[QUEUE_SIZE];
            const int got = ReadComm(id, buffer, static_cast<int>(sizeof buffer));
            if (got > 0) {
                const double at = std::chrono::duration<double>(Clock::now() - start).count();
                std::printf("  +%.2f s  %d bytes: %s\n", at, got,
                            hex(buffer, static_cast<std::size_t>(got)).c_str());
                std::fflush(stdout);
                // A read may end in the middle of a packet, so the bytes are joined here and
                // searched for packets only after the port is closed.
                heard.bytes.insert(heard.bytes.end(), buffer, buffer + got);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Catches errors that came in after the last poll; the port must still be open for this.
    heard.errors |= static_cast<UINT>(GetCommError(id, nullptr));
    EscapeCommFunction(id, CLRRTS);
    EscapeCommFunction(id, CLRDTR);
    CloseComm(id);

    // Packets where they stand; what is left over forms none.
    const bool lineErrors = (heard.errors & (CE_RXPARITY | CE_FRAME)) != 0;
    int packets = 0;
    std::size_t stray = 0;
    // A byte that cannot start a packet is skipped alone, and the search resumes at the next one.
    // 00 02 07 00 00 00 gives one stray byte, then the packet 02 07 00 00 00, a recall of job 7. A
    // start with fewer than five bytes left counts as stray too.
    for (std::size_t i = 0; i < heard.bytes.size();) {
        const unsigned char kind = heard.bytes[i];
        if (kind >= 1 && kind <= 4 && i + PACKET_SIZE <= heard.bytes.size()) {
            const std::string text =
                hex(&heard.bytes[i], PACKET_SIZE) + ": " + meaning(&heard.bytes[i]);
            if (lineErrors) {
                rows.warn("packet?", text + ", read from a line with errors",
                          "trust no byte of it until the settings agree (below)");
            } else {
                rows.ok("packet", text);
            }
            ++packets;
            i += PACKET_SIZE;
        } else {
            ++stray;
            ++i;
        }
    }
    const std::string plotterSettings =
        std::string("set the plotter to 9600 baud, 8 data bits, 1 stop bit and ") +
        (plotter->noDeviceNumber() ? "even parity" : "no parity") +
        " (tov.ini decides the parity: 9999 as device number for even, a device number for none)";
    std::string faults;
    if ((heard.errors & CE_RXPARITY) != 0) {
        faults += "parity errors";
    }
    if ((heard.errors & CE_FRAME) != 0) {
        faults += std::string(faults.empty() ? "" : " and ") + "framing errors";
    }
    // Silence has to be tested first: with no bytes there are no stray ones either, and the last
    // branch would report a working line with 0 packets.
    if (heard.bytes.empty()) {
        rows.warn("line", "nothing arrived in " + std::to_string(seconds) + " s",
                  "is the plotter on, its cable in this port? press a key on it while "
                  "listening (--seconds 60)");
    } else if (!faults.empty()) {
        // Line errors outrank the packet count. If the bytes still split wholly into packets, the
        // speed must be about right and parity or stop bits are named; stray bytes, or no packet,
        // point to the speed as well.
        rows.fail("line",
                  faults + " in " + std::to_string(heard.bytes.size()) + " bytes: the plotter " +
                      (packets > 0 && stray == 0 ? "sends with other parity or stop bits"
                                                 : "sends at another speed or parity") +
                      " than " + settings,
                  plotterSettings);
    } else if (stray > 0) {
        rows.fail("line",
                  std::to_string(stray) + " of " + std::to_string(heard.bytes.size()) +
                      " bytes form no packet: the wrong speed or parity, or another device",
                  plotterSettings);
    } else {
        // Reached only when bytes arrived without parity or framing errors and none was stray, so
        // at least one packet was found.
        rows.ok("line", std::to_string(packets) + " well-formed packet" +
                            (packets == 1 ? "" : "s") + ": the line works at " + settings);
    }
    rows.print();
    return rows.exitStatus();
}

} // namespace vxsetup
