// Telnet with the Com Port Control option, the client's half. IAC is
// doubled both ways so that every byte value crosses unchanged.
// The simulator's Telnet decoder (tools/plotter) is kept apart on purpose: it checks this one.
#include "rfc2217_session.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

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
constexpr BYTE ANSWER = 100;
constexpr BYTE NOTIFY_LINESTATE = 106;
constexpr BYTE NOTIFY_MODEMSTATE = 107;

constexpr BYTE CONTROL_NO_FLOW = 1;
constexpr BYTE CONTROL_HARDWARE_FLOW = 3;
constexpr BYTE CONTROL_DTR_ON = 8;
constexpr BYTE CONTROL_DTR_OFF = 9;
constexpr BYTE CONTROL_RTS_ON = 11;
constexpr BYTE CONTROL_RTS_OFF = 12;
constexpr BYTE CONTROL_NO_INBOUND_FLOW = 14;
constexpr BYTE CONTROL_DSR_FLOW = 19;

constexpr BYTE MODEM_CTS = 0x10;
constexpr BYTE MODEM_DSR = 0x20;
// The delta bits serve only in the mask sent to the server; modemInputs() reads the levels above.
constexpr BYTE MODEM_DELTA_CTS = 0x01;
constexpr BYTE MODEM_DELTA_DSR = 0x02;

constexpr BYTE LINE_OVERRUN = 0x02;
constexpr BYTE LINE_PARITY = 0x04;
constexpr BYTE LINE_FRAMING = 0x08;
constexpr BYTE LINE_BREAK = 0x10;

// The option's stop sizes: 1, 2, and 3 for one and a half.
BYTE stopCode(const DCB& dcb) {
    return dcb.StopBits == ONESTOPBIT ? BYTE{1} : (dcb.StopBits == TWOSTOPBITS ? BYTE{2} : BYTE{3});
}

bool supported(BYTE option) {
    return option == OPT_BINARY || option == OPT_SGA || option == OPT_COM_PORT;
}

// The option has one outbound flow control at a time; with both lines
// watched, CTS is the one asked for and the driver holds for DSR itself.
BYTE flowFor(const DCB& dcb) {
    if (dcb.fOutxCtsFlow != 0) {
        return CONTROL_HARDWARE_FLOW;
    }
    return dcb.fOutxDsrFlow != 0 ? CONTROL_DSR_FLOW : CONTROL_NO_FLOW;
}

} // namespace

// Queues the five offers, 15 bytes, without sending them: the caller drains the queue through
// toServer() and consumed(). Com Port Control goes first because comPortTaken() measures the round
// trip from this moment.
Rfc2217Session::Rfc2217Session(Clock::time_point now) {
    offer(WILL, OPT_COM_PORT);
    offer(WILL, OPT_BINARY);
    offer(DO, OPT_BINARY);
    offer(WILL, OPT_SGA);
    offer(DO, OPT_SGA);
    // Until an answer to a command comes, the offer times the round trip.
    probeSent_ = now;
}

// The decoder's state lives in members, so a command cut in two by a read goes on with the next
// call. Bytes after the one that broke the session are not decoded.
bool Rfc2217Session::fromServer(std::span<const BYTE> raw, Clock::time_point now) {
    for (std::size_t i = 0; i < raw.size() && !broken_; ++i) {
        decode(raw[i], now);
    }
    return !broken_;
}

std::size_t Rfc2217Session::takeData(std::span<BYTE> into) {
    const std::size_t count = std::min(into.size(), in_.size());
    std::copy_n(in_.begin(), count, into.begin());
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(count));
    return count;
}

// The count returned is in the program's bytes, not those queued: 255, 65 gives 2 while three
// bytes enter the queue. What finds no room stays with the caller to offer again, unlike a command
// in put(), which ends the session.
std::size_t Rfc2217Session::putData(std::span<const BYTE> bytes) {
    std::size_t taken = 0;
    while (!broken_ && taken < bytes.size() && out_.size() < MAX_DATA_OUT) {
        const BYTE b = bytes[taken++];
        out_.push_back(b);
        if (b == IAC) {
            out_.push_back(IAC);
        }
    }
    return taken;
}

// Only what the socket took is removed; the rest keeps its place at the front for the next send.
void Rfc2217Session::consumed(std::size_t count) {
    out_.erase(out_.begin(),
               out_.begin() + static_cast<std::ptrdiff_t>(std::min(count, out_.size())));
}

// Before the server has taken the option both calls return without sending, and comPortTaken()
// sends the settings kept here.
void Rfc2217Session::apply(const DCB& dcb, Clock::time_point now) {
    settings_ = dcb;
    sendFlow(now);
    sendSettings(now);
}

void Rfc2217Session::setRts(bool raised, Clock::time_point now) {
    // A negative rts_ or dtr_ means the program has not set that line, and sendLines() then leaves
    // it alone.
    rts_ = raised ? 1 : 0;
    sendLines(now);
}

void Rfc2217Session::setDtr(bool raised, Clock::time_point now) {
    dtr_ = raised ? 1 : 0;
    sendLines(now);
}

ModemInputs Rfc2217Session::modemInputs() const {
    // Until the server reports, and on a server without the option, the
    // lines read as raised, as on a port without modem lines.
    if (!comPortOn_ || !haveModemState_) {
        return {};
    }
    return {(modemState_ & MODEM_CTS) != 0, (modemState_ & MODEM_DSR) != 0};
}

UINT Rfc2217Session::takeLineErrors() {
    return std::exchange(lineErrors_, 0);
}

std::optional<Rfc2217Session::Clock::duration> Rfc2217Session::takeRoundTrip() {
    return std::exchange(roundTrip_, std::nullopt);
}

void Rfc2217Session::put(std::span<const BYTE> bytes) {
    if (broken_) {
        return;
    }
    // The whole sequence goes in or none of it, so the server never gets half a command. A server
    // that lets this much pile up has stopped reading, and the session is given up.
    if (out_.size() + bytes.size() > MAX_OUT) {
        broken_ = true;
        return;
    }
    out_.insert(out_.end(), bytes.begin(), bytes.end());
}

void Rfc2217Session::offer(BYTE verb, BYTE option) {
    const BYTE bytes[] = {IAC, verb, option};
    put(bytes);
    (verb == WILL ? localAsked_ : remoteAsked_)[option] = true;
}

void Rfc2217Session::command(BYTE code, BYTE value, Clock::time_point now) {
    const BYTE one[1] = {value};
    command(code, one, now);
}

void Rfc2217Session::command(BYTE code, std::span<const BYTE> value, Clock::time_point now) {
    if (!comPortOn_) {
        return; // sent once the server has taken the option
    }
    // A speed of 9600 goes out as 255 250 44 1 0 0 37 128 255 240. A 255 within the value is
    // doubled, or the server would read it as the start of the closing pair.
    std::vector<BYTE> bytes{IAC, SB, OPT_COM_PORT, code};
    for (const BYTE b : value) {
        bytes.push_back(b);
        if (b == IAC) {
            bytes.push_back(IAC);
        }
    }
    bytes.insert(bytes.end(), {IAC, SE});
    put(bytes);
    // One command is timed at a time; those sent while its answer is awaited leave the start time
    // alone.
    if (!probeCode_) {
        probeCode_ = code;
        probeSent_ = now;
    }
}

// The server stops its own output on the line the program watches, so that
// what it holds waits there rather than overrunning the plotter. Inbound
// flow control stays off: RTS is the program's, and after a change of flow
// control it is sent again for a server that switches both directions at once.
void Rfc2217Session::sendFlow(Clock::time_point now) {
    if (!comPortOn_) {
        return;
    }
    // Without settings from the program, the server is told to use no flow control rather than
    // left with what it had.
    const BYTE flow = settings_ ? flowFor(*settings_) : CONTROL_NO_FLOW;
    if (flow == sentFlow_) {
        return;
    }
    // Read before sentFlow_ is overwritten. The first time, RTS is not repeated here, since
    // comPortTaken() sends both lines at the end.
    const bool first = sentFlow_ < 0;
    sentFlow_ = flow;
    command(SET_CONTROL, flow, now);
    if (flow != CONTROL_NO_FLOW) {
        command(SET_CONTROL, CONTROL_NO_INBOUND_FLOW, now);
    }
    if (!first && rts_ >= 0) {
        command(SET_CONTROL, rts_ == 1 ? CONTROL_RTS_ON : CONTROL_RTS_OFF, now);
    }
}

void Rfc2217Session::sendSettings(Clock::time_point now) {
    if (!settings_ || !comPortOn_) {
        return;
    }
    const DCB& s = *settings_;
    // A change of flow control alone leaves the line as it is.
    if (sentSettings_ && sentSettings_->BaudRate == s.BaudRate &&
        sentSettings_->ByteSize == s.ByteSize && sentSettings_->Parity == s.Parity &&
        sentSettings_->StopBits == s.StopBits) {
        return;
    }
    // Kept as what was asked for: noteSettingAnswer() compares the server's answers with it, and
    // the check above skips a repeat.
    sentSettings_ = s;
    const UINT baud = s.BaudRate;
    // The speed goes highest byte first whatever the host's byte order: 9600 is 0x2580, so 0, 0,
    // 0x25, 0x80.
    const BYTE speed[4] = {static_cast<BYTE>(baud >> 24), static_cast<BYTE>(baud >> 16),
                           static_cast<BYTE>(baud >> 8), static_cast<BYTE>(baud)};
    command(SET_BAUDRATE, speed, now);
    command(SET_DATASIZE, s.ByteSize, now);
    // The option counts parity from 1: none, odd, even, mark, space.
    command(SET_PARITY, static_cast<BYTE>(s.Parity + 1), now);
    command(SET_STOPSIZE, stopCode(s), now);
}

void Rfc2217Session::sendLines(Clock::time_point now) {
    if (rts_ >= 0) {
        command(SET_CONTROL, rts_ == 1 ? CONTROL_RTS_ON : CONTROL_RTS_OFF, now);
    }
    if (dtr_ >= 0) {
        command(SET_CONTROL, dtr_ == 1 ? CONTROL_DTR_ON : CONTROL_DTR_OFF, now);
    }
}

void Rfc2217Session::comPortTaken(Clock::time_point now) {
    // Set before anything is sent, because sendFlow() and command() do nothing while it is false.
    // The round trip must also be taken before sendFlow(), whose first command starts a new timing
    // and overwrites probeSent_.
    comPortOn_ = true;
    // The offer was the first thing sent: its answer times the round trip.
    roundTrip_ = now - probeSent_;
    sendFlow(now);
    command(SET_MODEMSTATE_MASK,
            static_cast<BYTE>(MODEM_CTS | MODEM_DSR | MODEM_DELTA_CTS | MODEM_DELTA_DSR), now);
    sendSettings(now);
    sendLines(now);
}

// The answers of RFC 1143, kept short: agree to what is offered, never
// answer an answer.
void Rfc2217Session::negotiation(BYTE verb, BYTE option, Clock::time_point now) {
    // DO and DONT speak of the client's side of an option, WILL and WONT of the server's, and each
    // side has its own tables. DO 44 after the constructor's offer turns the option on with no
    // reply; an unasked WILL 1 is not supported and gets DONT 1.
    const bool local = verb == DO || verb == DONT;
    const bool enable = verb == DO || verb == WILL;
    std::array<bool, 256>& on = local ? localOn_ : remoteOn_;
    std::array<bool, 256>& asked = local ? localAsked_ : remoteAsked_;
    const bool wasAsked = asked[option];
    // An offer is good for one answer; a later request for the same option counts as the server's
    // own and gets a reply.
    asked[option] = false;
    const BYTE yes = local ? WILL : DO;
    const BYTE no = local ? WONT : DONT;
    if (enable) {
        // Confirming what is already on could set both ends answering each other without end.
        if (on[option]) {
            return;
        }
        if (supported(option)) {
            on[option] = true;
            if (!wasAsked) {
                const BYTE answer[] = {IAC, yes, option};
                put(answer);
            }
            if (local && option == OPT_COM_PORT) {
                comPortTaken(now);
            }
        } else if (!wasAsked) {
            const BYTE answer[] = {IAC, no, option};
            put(answer);
        }
        return;
    }
    // This also covers a server that withdraws the option after taking it: commands stop, and the
    // lines read as raised again.
    if (local && option == OPT_COM_PORT) {
        comPortRefused_ = true;
        comPortOn_ = false;
        if (!refusalTold_ && notices_.size() < MAX_NOTICES) {
            refusalTold_ = true;
            notices_.push_back("the server does not take line settings (it refused RFC 2217's "
                               "Com Port Control): its port runs as it is set there");
        }
    }
    if (on[option]) {
        on[option] = false;
        if (!wasAsked) {
            const BYTE answer[] = {IAC, no, option};
            put(answer);
        }
    }
}

namespace {

// The value comes from the server, so it is checked before it is used as an index.
const char* parityName(BYTE value) {
    constexpr const char* NAMES[] = {"no", "odd", "even", "mark", "space"};
    return value >= 1 && value <= 5 ? NAMES[value - 1] : "unknown";
}

const char* stopName(BYTE value) {
    return value == 1 ? "1" : value == 2 ? "2" : value == 3 ? "1.5" : "unknown";
}

} // namespace

// The server answers a setting with the value its port now has (RFC 2217);
// 0 tells nothing.
void Rfc2217Session::noteSettingAnswer(BYTE code) {
    if (!sentSettings_ || notices_.size() >= MAX_NOTICES) {
        return;
    }
    const DCB& asked = *sentSettings_;
    // The first two bytes are the option and the command code; subnegotiation() has made sure that
    // both are there. An answer too short for its value is passed over.
    const BYTE* value = sub_.data() + 2;
    const std::size_t size = sub_.size() - 2;
    std::string got;
    std::string wanted;
    if (code == SET_BAUDRATE && size >= 4) {
        // With 9600 asked for, an answer of 0, 0, 0x12, 0xC0 reads as 4800 and gives a notice.
        // Each byte is widened first so that the shift by 24 stays unsigned.
        const UINT baud = (UINT{value[0]} << 24) | (UINT{value[1]} << 16) | (UINT{value[2]} << 8) |
                          UINT{value[3]};
        if (baud != 0 && baud != asked.BaudRate) {
            got = std::to_string(baud) + " baud";
            wanted = std::to_string(asked.BaudRate) + " baud";
        }
    } else if (code == SET_DATASIZE && size >= 1) {
        if (value[0] != 0 && value[0] != asked.ByteSize) {
            got = std::to_string(value[0]) + " data bits";
            wanted = std::to_string(asked.ByteSize);
        }
    } else if (code == SET_PARITY && size >= 1) {
        const BYTE parity = static_cast<BYTE>(asked.Parity + 1);
        if (value[0] != 0 && value[0] != parity) {
            got = std::string(parityName(value[0])) + " parity";
            wanted = parityName(parity);
        }
    } else if (code == SET_STOPSIZE && size >= 1) {
        const BYTE stop = stopCode(asked);
        if (value[0] != 0 && value[0] != stop) {
            got = std::string(stopName(value[0])) + " stop bits";
            wanted = stopName(stop);
        }
    }
    if (!got.empty()) {
        notices_.push_back("the server set its port to " + got + " where " + wanted +
                           " was asked: what crosses the line cannot arrive whole");
    }
}

void Rfc2217Session::seen(BYTE b) {
    // Counting goes on past the limit, which is how parting() tells a short farewell from a longer
    // stream cut to its beginning.
    if (++dataSeen_ <= WORDS_KEPT) {
        firstData_.push_back(static_cast<char>(b));
    }
}

// Gives the server's last words only when everything it sent was one short printable line: "Port
// busy" and a line end is quoted without the end. A line break in the middle or a binary byte
// gives an empty text, and the caller then uses its own words or none.
std::string Rfc2217Session::parting() const {
    if (dataSeen_ == 0 || dataSeen_ > WORDS_KEPT) {
        return {};
    }
    std::string words = firstData_;
    while (!words.empty() && (words.back() == '\r' || words.back() == '\n')) {
        words.pop_back();
    }
    const bool text = !words.empty() && std::all_of(words.begin(), words.end(),
                                                    [](char c) { return c >= 0x20 && c < 0x7F; });
    return text ? "the server closed the connection, saying \"" + words + "\"" : std::string();
}

void Rfc2217Session::closedByServer() {
    if (std::string said = parting();
        !said.empty() && !closeTold_ && notices_.size() < MAX_NOTICES) {
        closeTold_ = true;
        notices_.push_back(std::move(said));
    }
}

std::vector<std::string> Rfc2217Session::takeNotices() {
    return std::exchange(notices_, {});
}

void Rfc2217Session::subnegotiation(Clock::time_point now) {
    if (sub_.size() < 2 || sub_[0] != OPT_COM_PORT) {
        return;
    }
    const BYTE code = sub_[1];
    // A command's answer carries its code plus 100, so a timed SET_CONTROL, 5, ends with 105. Once
    // matched, the next command sent starts a new timing.
    if (probeCode_ && code == *probeCode_ + ANSWER) {
        roundTrip_ = now - probeSent_;
        probeCode_.reset();
    }
    // Only 101 to 104 confirm a setting; the notifications 106 and 107 lie outside and are handled
    // below.
    if (code > ANSWER && code <= SET_STOPSIZE + ANSWER) {
        noteSettingAnswer(code - ANSWER);
    }
    if (code == NOTIFY_MODEMSTATE && sub_.size() >= 3) {
        // Each report replaces the last, while line errors below add up until takeLineErrors()
        // collects them.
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

// Takes one byte through the Telnet states. For 255 250 44 107 48 255 240, the bytes 44, 107 and
// 48 gather in sub_, and the closing pair hands them to subnegotiation(), which reads 48, or 0x30,
// as CTS and DSR both raised.
void Rfc2217Session::decode(BYTE b, Clock::time_point now) {
    switch (parse_) {
    case Parse::Data:
        if (b == IAC) {
            parse_ = Parse::Iac;
        } else {
            // No limit is kept here: the caller reads no more from the socket than intakeRoom()
            // allows.
            in_.push_back(b);
            seen(b);
        }
        return;
    case Parse::Iac:
        if (b == IAC) {
            in_.push_back(IAC);
            seen(IAC);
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
        negotiation(verb_, b, now);
        parse_ = Parse::Data;
        return;
    case Parse::Sub:
        if (b == IAC) {
            parse_ = Parse::SubIac;
        } else if (sub_.size() < MAX_SUB) {
            sub_.push_back(b);
        }
        return;
    case Parse::SubIac:
        if (b == SE) {
            subnegotiation(now);
            parse_ = Parse::Data;
        } else {
            // A doubled 255 is one byte of the value. Any other byte after a single 255 is dropped
            // with it, and the block goes on until its closing pair.
            if (b == IAC && sub_.size() < MAX_SUB) {
                sub_.push_back(IAC);
            }
            parse_ = Parse::Sub;
        }
        return;
    }
}

} // namespace platform::comm
