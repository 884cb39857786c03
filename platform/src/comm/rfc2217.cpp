// A port on a serial device server that speaks RFC 2217: Telnet with the Com
// Port Control option. The settings and RTS/DTR go to the server as option
// commands; CTS and DSR come back as modem-state notifications, so output
// flow control works across the network. IAC is doubled both ways so that
// every byte value crosses unchanged.
// The simulator's Telnet decoder (tools/plotter) is kept apart on purpose: it checks this one.
#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <poll.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "network.h"

namespace platform::comm {
namespace {

constexpr BYTE IAC = 255;
constexpr BYTE DONT = 254;
constexpr BYTE DO = 253;
constexpr BYTE WONT = 252;
constexpr BYTE WILL = 251;
constexpr BYTE SB = 250;
constexpr BYTE SE = 240;

constexpr BYTE OPT_BINARY = 0;
constexpr BYTE OPT_SGA = 3;
constexpr BYTE OPT_COM_PORT = 44;

// Com Port Control commands, client to server; the server answers with 100 more.
constexpr BYTE SET_BAUDRATE = 1;
constexpr BYTE SET_DATASIZE = 2;
constexpr BYTE SET_PARITY = 3;
constexpr BYTE SET_STOPSIZE = 4;
constexpr BYTE SET_CONTROL = 5;
constexpr BYTE SET_MODEMSTATE_MASK = 11;
constexpr BYTE NOTIFY_LINESTATE = 106;
constexpr BYTE NOTIFY_MODEMSTATE = 107;

constexpr BYTE CONTROL_NO_FLOW = 1;
constexpr BYTE CONTROL_DTR_ON = 8;
constexpr BYTE CONTROL_DTR_OFF = 9;
constexpr BYTE CONTROL_RTS_ON = 11;
constexpr BYTE CONTROL_RTS_OFF = 12;

constexpr BYTE MODEM_CTS = 0x10;
constexpr BYTE MODEM_DSR = 0x20;
constexpr BYTE MODEM_DELTA_CTS = 0x01;
constexpr BYTE MODEM_DELTA_DSR = 0x02;

constexpr BYTE LINE_OVERRUN = 0x02;
constexpr BYTE LINE_PARITY = 0x04;
constexpr BYTE LINE_FRAMING = 0x08;
constexpr BYTE LINE_BREAK = 0x10;

// Encoded output the backend keeps before it takes no more from the queue.
constexpr std::size_t MAX_UNSENT = 8192;

bool supported(BYTE option) {
    return option == OPT_BINARY || option == OPT_SGA || option == OPT_COM_PORT;
}

class Rfc2217Backend final : public Backend {
  public:
    explicit Rfc2217Backend(int fd) : fd_(fd) {
        offer(WILL, OPT_COM_PORT);
        offer(WILL, OPT_BINARY);
        offer(DO, OPT_BINARY);
        offer(WILL, OPT_SGA);
        offer(DO, OPT_SGA);
    }
    ~Rfc2217Backend() override { ::close(fd_); }

    // Runs the negotiation until the server has taken or refused the option.
    bool negotiate(NetClock::time_point deadline) {
        while (!comPortSettled()) {
            if (!flush() || !pull()) {
                return false;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - NetClock::now())
                    .count();
            if (left <= 0) {
                return false;
            }
            pollfd p{fd_, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left));
        }
        return flush();
    }

    IoResult receive(std::span<BYTE> into) override {
        const bool alive = flush() && pull();
        const std::size_t count = std::min(into.size(), inbox_.size());
        std::copy(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(count),
                  into.begin());
        inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(count));
        // What arrived before the loss is still handed over.
        return {count, !alive && inbox_.empty()};
    }

    IoResult send(std::span<const BYTE> bytes) override {
        if (!flush()) {
            return {0, true};
        }
        std::size_t taken = 0;
        while (taken < bytes.size() && unsent_.size() < MAX_UNSENT) {
            const BYTE b = bytes[taken++];
            unsent_.push_back(b);
            if (b == IAC) {
                unsent_.push_back(IAC);
            }
        }
        return {taken, !flush()};
    }

    std::size_t sendBudget(const DCB& dcb) override {
        if (dcb.fOutxCtsFlow == 0 && dcb.fOutxDsrFlow == 0) {
            return SIZE_MAX;
        }
        // What sits here would still go after a drop of CTS: keep it small.
        const std::size_t limit = std::max<std::size_t>(16, dcb.BaudRate / 50);
        return unsent_.size() >= limit ? 0 : limit - unsent_.size();
    }

    std::size_t pendingOutput() override { return unsent_.size(); }

    bool apply(const DCB& dcb) override {
        settings_ = dcb;
        haveSettings_ = true;
        sendSettings();
        return true;
    }

    void setRts(bool raised) override {
        rts_ = raised ? 1 : 0;
        sendLines();
    }
    void setDtr(bool raised) override {
        dtr_ = raised ? 1 : 0;
        sendLines();
    }

    ModemInputs modemInputs() override {
        flush();
        pull();
        // Until the server reports, and on a server without the option, the
        // lines read as raised, as on a port without modem lines.
        if (!comPortOn_ || !haveModemState_) {
            return {};
        }
        return {(modemState_ & MODEM_CTS) != 0, (modemState_ & MODEM_DSR) != 0};
    }

    UINT takeLineErrors() override { return std::exchange(lineErrors_, 0); }

  private:
    enum class Parse { Data, Iac, Verb, Sub, SubIac };

    bool comPortSettled() const { return comPortOn_ || comPortRefused_; }

    void put(std::initializer_list<BYTE> bytes) {
        for (BYTE b : bytes) {
            unsent_.push_back(b);
        }
    }

    void offer(BYTE verb, BYTE option) {
        put({IAC, verb, option});
        (verb == WILL ? localAsked_ : remoteAsked_)[option] = true;
    }

    void command(BYTE code, std::span<const BYTE> value) {
        if (!comPortOn_) {
            return; // sent once the server has taken the option
        }
        put({IAC, SB, OPT_COM_PORT, code});
        for (const BYTE b : value) {
            unsent_.push_back(b);
            if (b == IAC) {
                unsent_.push_back(IAC);
            }
        }
        put({IAC, SE});
    }

    void sendSettings() {
        if (!haveSettings_ || !comPortOn_) {
            return;
        }
        // A change of flow control alone leaves the line as it is.
        if (sentSettings_ && sentSettings_->BaudRate == settings_.BaudRate &&
            sentSettings_->ByteSize == settings_.ByteSize &&
            sentSettings_->Parity == settings_.Parity &&
            sentSettings_->StopBits == settings_.StopBits) {
            return;
        }
        sentSettings_ = settings_;
        const UINT baud = settings_.BaudRate;
        const BYTE speed[4] = {static_cast<BYTE>(baud >> 24), static_cast<BYTE>(baud >> 16),
                               static_cast<BYTE>(baud >> 8), static_cast<BYTE>(baud)};
        command(SET_BAUDRATE, speed);
        const BYTE size[1] = {settings_.ByteSize};
        command(SET_DATASIZE, size);
        // The option counts parity from 1: none, odd, even, mark, space.
        const BYTE parity[1] = {static_cast<BYTE>(settings_.Parity + 1)};
        command(SET_PARITY, parity);
        const BYTE stop[1] = {settings_.StopBits == ONESTOPBIT
                                  ? BYTE{1}
                                  : (settings_.StopBits == TWOSTOPBITS ? BYTE{2} : BYTE{3})};
        command(SET_STOPSIZE, stop);
        flush();
    }

    void sendLines() {
        if (rts_ >= 0) {
            const BYTE v[1] = {rts_ == 1 ? CONTROL_RTS_ON : CONTROL_RTS_OFF};
            command(SET_CONTROL, v);
        }
        if (dtr_ >= 0) {
            const BYTE v[1] = {dtr_ == 1 ? CONTROL_DTR_ON : CONTROL_DTR_OFF};
            command(SET_CONTROL, v);
        }
        flush();
    }

    void comPortTaken() {
        comPortOn_ = true;
        // The driver does its own output flow control; the server must not
        // drive RTS for it.
        const BYTE noFlow[1] = {CONTROL_NO_FLOW};
        command(SET_CONTROL, noFlow);
        const BYTE mask[1] = {MODEM_CTS | MODEM_DSR | MODEM_DELTA_CTS | MODEM_DELTA_DSR};
        command(SET_MODEMSTATE_MASK, mask);
        sendSettings();
        sendLines();
    }

    // The answers of RFC 1143, kept short: agree to what is offered, never
    // answer an answer.
    void negotiation(BYTE verb, BYTE option) {
        const bool local = verb == DO || verb == DONT;
        const bool enable = verb == DO || verb == WILL;
        std::array<bool, 256>& on = local ? localOn_ : remoteOn_;
        std::array<bool, 256>& asked = local ? localAsked_ : remoteAsked_;
        const bool wasAsked = asked[option];
        asked[option] = false;
        if (enable) {
            if (on[option]) {
                return;
            }
            if (supported(option)) {
                on[option] = true;
                if (!wasAsked) {
                    put({IAC, local ? WILL : DO, option});
                }
                if (local && option == OPT_COM_PORT) {
                    comPortTaken();
                }
            } else if (!wasAsked) {
                put({IAC, local ? WONT : DONT, option});
            }
            return;
        }
        if (local && option == OPT_COM_PORT) {
            comPortRefused_ = true;
            comPortOn_ = false;
        }
        if (on[option]) {
            on[option] = false;
            if (!wasAsked) {
                put({IAC, local ? WONT : DONT, option});
            }
        }
    }

    void subnegotiation() {
        if (sub_.size() < 2 || sub_[0] != OPT_COM_PORT) {
            return;
        }
        const BYTE code = sub_[1];
        if (code == NOTIFY_MODEMSTATE && sub_.size() >= 3) {
            modemState_ = sub_[2];
            haveModemState_ = true;
        } else if (code == NOTIFY_LINESTATE && sub_.size() >= 3) {
            const BYTE line = sub_[2];
            if ((line & LINE_OVERRUN) != 0) {
                lineErrors_ |= CE_OVERRUN;
            }
            if ((line & LINE_PARITY) != 0) {
                lineErrors_ |= CE_RXPARITY;
            }
            if ((line & LINE_FRAMING) != 0) {
                lineErrors_ |= CE_FRAME;
            }
            if ((line & LINE_BREAK) != 0) {
                lineErrors_ |= CE_BREAK;
            }
        }
    }

    void decode(BYTE b) {
        switch (parse_) {
        case Parse::Data:
            if (b == IAC) {
                parse_ = Parse::Iac;
            } else {
                inbox_.push_back(b);
            }
            return;
        case Parse::Iac:
            if (b == IAC) {
                inbox_.push_back(IAC);
                parse_ = Parse::Data;
            } else if (b == WILL || b == WONT || b == DO || b == DONT) {
                verb_ = b;
                parse_ = Parse::Verb;
            } else if (b == SB) {
                sub_.clear();
                parse_ = Parse::Sub;
            } else {
                parse_ = Parse::Data; // NOP, GA and the like carry nothing here
            }
            return;
        case Parse::Verb:
            negotiation(verb_, b);
            parse_ = Parse::Data;
            return;
        case Parse::Sub:
            if (b == IAC) {
                parse_ = Parse::SubIac;
            } else if (sub_.size() < 64) {
                sub_.push_back(b);
            }
            return;
        case Parse::SubIac:
            if (b == SE) {
                subnegotiation();
                parse_ = Parse::Data;
            } else {
                if (b == IAC && sub_.size() < 64) {
                    sub_.push_back(IAC);
                }
                parse_ = Parse::Sub;
            }
            return;
        }
    }

    // Takes in and decodes what the server has sent; false when the
    // connection is gone.
    bool pull() {
        if (lost_) {
            return false;
        }
        std::array<BYTE, 4096> raw;
        // Bounded, so that a server that floods cannot keep one call busy.
        for (int round = 0; round < 16 && inbox_.size() < 65536; ++round) {
            const IoResult got = readAvailable(fd_, raw);
            for (std::size_t i = 0; i < got.count; ++i) {
                decode(raw[i]);
            }
            if (got.failed) {
                lost_ = true;
                return false;
            }
            if (got.count < raw.size()) {
                break;
            }
        }
        return true;
    }

    bool flush() {
        if (lost_) {
            return false;
        }
        if (unsent_.empty()) {
            return true;
        }
        const IoResult sent = sendAvailable(fd_, unsent_);
        unsent_.erase(unsent_.begin(), unsent_.begin() + static_cast<std::ptrdiff_t>(sent.count));
        if (sent.failed) {
            lost_ = true;
            unsent_.clear();
        }
        return !lost_;
    }

    int fd_;
    bool lost_ = false;
    std::vector<BYTE> unsent_; // encoded, in order: data and option commands
    std::vector<BYTE> inbox_;  // decoded data not yet taken
    Parse parse_ = Parse::Data;
    BYTE verb_ = 0;
    std::vector<BYTE> sub_;
    std::array<bool, 256> localOn_{};
    std::array<bool, 256> remoteOn_{};
    std::array<bool, 256> localAsked_{};
    std::array<bool, 256> remoteAsked_{};
    bool comPortOn_ = false;
    bool comPortRefused_ = false;
    DCB settings_{};
    bool haveSettings_ = false;
    std::optional<DCB> sentSettings_;
    int rts_ = -1; // -1 until the program sets the line
    int dtr_ = -1;
    BYTE modemState_ = 0;
    bool haveModemState_ = false;
    UINT lineErrors_ = 0;
};

} // namespace

Opened openRfc2217(int fd, NetClock::time_point deadline) {
    Opened opened;
    auto backend = std::make_unique<Rfc2217Backend>(fd);
    if (!backend->negotiate(deadline)) {
        opened.error = IE_HARDWARE;
        return opened;
    }
    opened.backend = std::move(backend);
    return opened;
}

} // namespace platform::comm
