// The simulator as a serial device server speaking RFC 2217, with the
// plotter behind its port: it answers the Telnet negotiation, logs the port
// settings and line changes the PC asks for, and reports CTS and DSR, which
// the commands cts and dsr hold and raise.
// Its Telnet decoder is not the driver's on purpose: it checks the driver's.
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "line_model.h"
#include "wire.h"

namespace plotter {
namespace {

// IAC opens a Telnet command; a data byte of the same value is sent doubled, so the two can be
// told apart.
constexpr std::uint8_t IAC = 255;
constexpr std::uint8_t DONT = 254;
constexpr std::uint8_t DO = 253;
constexpr std::uint8_t WONT = 252;
constexpr std::uint8_t WILL = 251;
constexpr std::uint8_t SB = 250;
constexpr std::uint8_t SE = 240;
constexpr std::uint8_t OPT_BINARY = 0;
constexpr std::uint8_t OPT_SGA = 3;
constexpr std::uint8_t OPT_COM_PORT = 44;
// What the server sends carries the client's code plus 100, so these two are the server's forms of
// 6 and 7.
constexpr std::uint8_t NOTIFY_LINESTATE = 106;
constexpr std::uint8_t NOTIFY_MODEMSTATE = 107;
constexpr std::uint8_t LINE_PARITY_ERROR = 0x04;
constexpr std::uint8_t LINE_FRAMING_ERROR = 0x08;
constexpr std::uint8_t SET_MODEMSTATE_MASK = 11;
// Level bits sit in the high half of the modem state byte, with the matching change bits in the
// low half.
constexpr std::uint8_t MODEM_CTS = 0x10;
constexpr std::uint8_t MODEM_DSR = 0x20;
constexpr std::uint8_t MODEM_DELTA_CTS = 0x01;
constexpr std::uint8_t MODEM_DELTA_DSR = 0x02;

// Whole milliseconds left, rounded down; a deadline already past gives 0, so the wait merely looks
// once at what is there.
int msUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

std::string controlText(std::uint8_t value) {
    switch (value) {
    case 1:
        return "no flow control";
    case 2:
        return "XON/XOFF flow control";
    case 3:
        return "hardware flow control";
    case 8:
        return "DTR on";
    case 9:
        return "DTR off";
    case 11:
        return "RTS on";
    case 12:
        return "RTS off";
    case 14:
        return "no inbound flow control";
    case 19:
        return "DSR flow control";
    default:
        return "control " + std::to_string(value);
    }
}

// Owns the listening socket and the one PC connection. waitForPeer must succeed before read or
// write, since client_ has no socket until then. The decoder's state lives in the object, so a
// command split between two reads is still understood.
class Rfc2217Server final : public Transport {
  public:
    // strictLine: what the plotter sends at its own framing reaches a PC that
    // set another as a UART at the PC's settings would take it in.
    Rfc2217Server(int listener, Framing plotter, bool strictLine)
        : listener_(listener), plotter_(plotter), pc_(plotter), strictLine_(strictLine) {}
    ~Rfc2217Server() override {
        if (client_ >= 0) {
            ::close(client_);
        }
        ::close(listener_);
    }

    bool waitForPeer(Clock::time_point deadline) override {
        pollfd p{listener_, POLLIN, 0};
        if (waitOrStop(&p, 1, std::chrono::milliseconds(msUntil(deadline))) <= 0) {
            return false;
        }
        // The close-on-exec flag is asked for again because the accepted socket does not take it
        // over from the listener.
        client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client_ < 0) {
            return false;
        }
        // Small packets leave at once instead of being held back to be joined with later ones, so
        // the timing of paced writes survives.
        const int on = 1;
        ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Opens the negotiation: the PC is asked to offer the port option, and binary is proposed
        // for both directions. The tables are not touched here, so the PC's first WILL or DO still
        // gets an answer.
        return send({IAC, DO, OPT_COM_PORT, IAC, WILL, OPT_BINARY, IAC, DO, OPT_BINARY});
    }

    bool write(std::span<const std::uint8_t> bytes) override {
        // pc_ starts equal to plotter_, so bytes pass unchanged until the PC sets a differing
        // speed or parity.
        if (strictLine_ && pc_ != plotter_) {
            const Reception r = receive(bytes, plotter_, pc_);
            // Both kinds of error together make 0x04 | 0x08 = 0x0C. The value can never be 255, so
            // it goes into the notification without doubling.
            const std::uint8_t errors = (r.parityErrors ? LINE_PARITY_ERROR : 0) |
                                        (r.framingErrors ? LINE_FRAMING_ERROR : 0);
            return sendData(r.bytes) && (errors == 0 || send({IAC, SB, OPT_COM_PORT,
                                                              NOTIFY_LINESTATE, errors, IAC, SE}));
        }
        return sendData(bytes);
    }

    bool read(Bytes* into, Clock::time_point deadline) override {
        const std::size_t before = into->size();
        // Negotiation bytes add nothing to the buffer. A packet made up of commands alone
        // therefore keeps the loop waiting for data under the same deadline.
        while (into->size() == before) {
            pollfd p{client_, POLLIN, 0};
            const int ready = waitOrStop(&p, 1, std::chrono::milliseconds(msUntil(deadline)));
            if (ready < 0 && errno == EINTR) {
                if (stopRequested != 0) {
                    return true; // the line is there; the caller sees the stop
                }
                continue;
            }
            // A passed deadline is no loss of the line: the caller sees true with nothing
            // appended.
            if (ready <= 0) {
                return true;
            }
            std::uint8_t raw[4096];
            const ssize_t n = ::recv(client_, raw, sizeof raw, 0);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // Zero bytes from recv means the PC closed the connection.
            if (n <= 0) {
                return false;
            }
            for (ssize_t i = 0; i < n; ++i) {
                decode(raw[i], into);
            }
        }
        return true;
    }

    bool setCts(bool raised) override { return setModem(MODEM_CTS, MODEM_DELTA_CTS, raised); }
    bool setDsr(bool raised) override { return setModem(MODEM_DSR, MODEM_DELTA_DSR, raised); }

  private:
    // Where the decoder stands: in plain data, after an IAC there, before the option byte of a
    // verb, inside a subnegotiation, or after an IAC inside one.
    enum class Parse { Data, Iac, Verb, Sub, SubIac };

    // Doubles each 255 so that the PC does not take it for a command: 41 FF 42 goes out as 41 FF
    // FF 42.
    bool sendData(std::span<const std::uint8_t> bytes) {
        Bytes escaped;
        for (const std::uint8_t b : bytes) {
            escaped.push_back(b);
            if (b == IAC) {
                escaped.push_back(IAC);
            }
        }
        return send(escaped);
    }

    // Sends the bytes as they stand, so callers must have doubled any 255 in their data. The loop
    // is needed because the socket may take just part of them at a time. MSG_NOSIGNAL turns a
    // write to a closed connection into a false result instead of a SIGPIPE that would end the
    // program.
    bool send(const Bytes& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::send(client_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return false;
            }
        }
        return true;
    }

    // Keeps the new level in modem_ and reports it with its change bit. Dropping CTS while DSR is
    // up takes 0x30 to 0x20, sent as 0x21.
    bool setModem(std::uint8_t bit, std::uint8_t delta, bool raised) {
        modem_ = raised ? (modem_ | bit) : (modem_ & ~bit);
        return notifyModem(delta);
    }

    // The change bit goes into the message but not into modem_, so the next report does not repeat
    // it.
    bool notifyModem(std::uint8_t delta) {
        Bytes n{IAC, SB, OPT_COM_PORT, NOTIFY_MODEMSTATE,
                static_cast<std::uint8_t>(modem_ | delta)};
        if (n.back() == IAC) {
            n.push_back(IAC);
        }
        n.insert(n.end(), {IAC, SE});
        return send(n);
    }

    // An option already on gets no second answer, which keeps the two ends from confirming each
    // other forever. An unknown option is refused and stays off in the table.
    void answerOption(std::uint8_t verb, std::uint8_t option) {
        const bool ours = option == OPT_BINARY || option == OPT_SGA || option == OPT_COM_PORT;
        if (verb == WILL) {
            if (!remote_[option]) {
                remote_[option] = ours;
                send({IAC, ours ? DO : DONT, option});
            }
        } else if (verb == DO) {
            if (!local_[option]) {
                // The port option runs one way: the PC offers it with WILL and gets DO, while a PC
                // that asks this end to perform it gets WONT.
                local_[option] = ours && option != OPT_COM_PORT;
                send({IAC, local_[option] ? WILL : WONT, option});
            }
        } else if (verb == WONT) {
            remote_[option] = false;
        } else {
            // Only DONT is left here, as decode passes on just the four verbs.
            local_[option] = false;
        }
    }

    // Works on the subnegotiation without its framing: sub_[0] is the option, sub_[1] the command
    // and the rest its value. The reply repeats the value under the code plus 100, so a speed
    // command 1 is confirmed as 101.
    void portCommand() {
        if (sub_.size() < 2 || sub_[0] != OPT_COM_PORT) {
            return;
        }
        const std::uint8_t code = sub_[1];
        const Bytes value(sub_.begin() + 2, sub_.end());
        Bytes reply{IAC, SB, OPT_COM_PORT, static_cast<std::uint8_t>(code + 100)};
        for (const std::uint8_t b : value) {
            reply.push_back(b);
            if (b == IAC) {
                reply.push_back(IAC);
            }
        }
        reply.insert(reply.end(), {IAC, SE});
        send(reply);
        std::string text;
        switch (code) {
        case 1:
            if (value.size() == 4) {
                // The speed comes high byte first: 00 00 25 80 is 0x2580, or 9600.
                const int baud = (value[0] << 24) | (value[1] << 16) | (value[2] << 8) | value[3];
                text = "speed " + std::to_string(baud);
                if (baud > 0) {
                    pc_.baud = baud; // 0 only asks
                }
            }
            break;
        case 2:
            text = value.empty() ? "" : "data bits " + std::to_string(value[0]);
            break;
        case 3: {
            static const char* const names[] = {"?", "none", "odd", "even", "mark", "space"};
            text = value.empty() || value[0] > 5 ? "" : std::string("parity ") + names[value[0]];
            // Only none and even change the framing that strict writes use; the other parities are
            // just logged.
            if (!value.empty() && (value[0] == 1 || value[0] == 3)) {
                pc_.evenParity = value[0] == 3;
            }
            break;
        }
        case 4:
            text =
                value.empty()
                    ? ""
                    : "stop bits " + std::string(value[0] == 3 ? "1.5" : std::to_string(value[0]));
            break;
        case 5:
            text = value.empty() ? "" : controlText(value[0]);
            break;
        case SET_MODEMSTATE_MASK:
            // Follows the confirmation already sent, with no change bits, so the PC learns the
            // present CTS and DSR levels without waiting for a change.
            notifyModem(0);
            break;
        default:
            break;
        }
        if (!text.empty()) {
            std::printf("            PC sets %s\n", text.c_str());
            std::fflush(stdout);
        }
    }

    // Takes one byte at a time. For FF FA 2C 01 00 00 25 80 FF F0, the bytes from 2C to 80 gather
    // in sub_, and the closing F0 runs portCommand; nothing reaches data.
    void decode(std::uint8_t b, Bytes* data) {
        switch (parse_) {
        case Parse::Data:
            if (b == IAC) {
                parse_ = Parse::Iac;
            } else {
                data->push_back(b);
            }
            return;
        case Parse::Iac:
            if (b == IAC) {
                data->push_back(IAC);
                parse_ = Parse::Data;
            } else if (b == WILL || b == WONT || b == DO || b == DONT) {
                verb_ = b;
                parse_ = Parse::Verb;
            } else if (b == SB) {
                sub_.clear();
                parse_ = Parse::Sub;
            } else {
                // Other Telnet commands have no option byte, so they end here and are dropped.
                parse_ = Parse::Data;
            }
            return;
        case Parse::Verb:
            answerOption(verb_, b);
            parse_ = Parse::Data;
            return;
        case Parse::Sub:
            if (b == IAC) {
                parse_ = Parse::SubIac;
            } else {
                sub_.push_back(b);
            }
            return;
        case Parse::SubIac:
            if (b == SE) {
                portCommand();
                parse_ = Parse::Data;
            } else {
                // A doubled 255 inside a value counts once: the first was held back in Sub, the
                // second is stored here.
                sub_.push_back(b);
                parse_ = Parse::Sub;
            }
            return;
        }
    }

    int listener_;
    int client_ = -1;
    Parse parse_ = Parse::Data;
    std::uint8_t verb_ = 0;
    Bytes sub_;
    // Indexed by option number: what this end has agreed to perform, and below it what the PC
    // performs.
    std::array<bool, 256> local_{};
    std::array<bool, 256> remote_{};
    // Both lines start raised, so a PC using hardware flow control may send from the start.
    std::uint8_t modem_ = MODEM_CTS | MODEM_DSR;
    Framing plotter_;
    Framing pc_; // as the PC set its end
    bool strictLine_;
};

} // namespace

std::unique_ptr<Transport> listenRfc2217(const Options& options, std::string* error) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("no socket: ") + std::strerror(errno);
        return nullptr;
    }
    // Lets a restarted simulator bind the same port while connections of the last run still linger
    // in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(options.rfc2217Port));
    const std::string& host = options.listenAddress;
    // Takes dotted numbers only; a host name is not looked up and fails here.
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        *error = "not an IPv4 address: " + host;
        ::close(fd);
        return nullptr;
    }
    socklen_t length = sizeof address;
    // getsockname writes the bound address back, so with port 0 the line printed below shows the
    // port the system picked.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        *error = "cannot listen on " + host + ":" + std::to_string(options.rfc2217Port) + ": " +
                 std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    std::printf("rfc2217: %s:%d\n", host.c_str(), ntohs(address.sin_port));
    // Flushed so that a program reading this output through a pipe learns the port before the wait
    // for a connection begins.
    std::fflush(stdout);
    // From here the server owns the listening socket and closes it in its destructor.
    return std::make_unique<Rfc2217Server>(
        fd, Framing{.baud = options.baud, .evenParity = options.evenParity}, options.strictLine);
}

} // namespace plotter
