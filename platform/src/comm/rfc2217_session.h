// The client side of Telnet with the Com Port Control option, without the
// socket: what the server sent goes in, decoded data and the bytes for the
// server come out. Everything it keeps is bounded; a server that would make
// it keep more (answers piling up while the server reads nothing) has broken
// the session, which then counts as a lost connection.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "backend.h"
#include "win/comm.h"

namespace platform::comm {

class Rfc2217Session {
  public:
    using Clock = std::chrono::steady_clock;
    // Encoded data waiting for the socket before no more is taken.
    static constexpr std::size_t MAX_DATA_OUT = 8192;
    // Answers and commands may add this much beyond the data: the answers
    // to two full reads of the socket.
    static constexpr std::size_t MAX_OUT = MAX_DATA_OUT + 8192;
    // Decoded data not yet taken; the socket is not read while it is full.
    static constexpr std::size_t MAX_IN = 65536;
    static constexpr std::size_t MAX_SUB = 64;
    // Notices kept until taken: a server that answers again and again adds
    // no more.
    static constexpr std::size_t MAX_NOTICES = 8;

    explicit Rfc2217Session(Clock::time_point now);

    // How many more bytes from the server may be taken in now.
    std::size_t intakeRoom() const { return broken_ ? 0 : MAX_IN - in_.size(); }
    // Decodes bytes from the server (at most intakeRoom()); false once the
    // session is broken.
    bool fromServer(std::span<const BYTE> raw, Clock::time_point now);
    std::size_t takeData(std::span<BYTE> into);
    std::size_t dataWaiting() const { return in_.size(); }

    // Escapes data for the server; gives the count taken.
    std::size_t putData(std::span<const BYTE> bytes);
    std::span<const BYTE> toServer() const { return out_; }
    void consumed(std::size_t count);

    void apply(const DCB& dcb, Clock::time_point now);
    void setRts(bool raised, Clock::time_point now);
    void setDtr(bool raised, Clock::time_point now);

    bool settled() const { return comPortOn_ || comPortRefused_; }
    bool broken() const { return broken_; }
    ModemInputs modemInputs() const;
    UINT takeLineErrors();
    // A round trip measured since the last call: a command to its answer.
    std::optional<Clock::duration> takeRoundTrip();
    // What the server did with the line settings, where it is not what was
    // asked (it refused the option, or set its port otherwise), each said
    // once: for the log, since the plotter's bytes cannot then arrive whole.
    std::vector<std::string> takeNotices();
    // The server closed the connection: "the server closed the connection,
    // saying "…"" when all the data it ever sent is a short line of text
    // (ser2net: "Port already in use" while another client holds its port,
    // "Device open failure: …" without its device), else empty.
    std::string parting() const;
    // The same, said once as a notice.
    void closedByServer();
    // Everything kept, for the bound.
    std::size_t buffered() const { return in_.size() + out_.size() + sub_.size(); }

  private:
    enum class Parse { Data, Iac, Verb, Sub, SubIac };

    void put(std::span<const BYTE> bytes);
    void offer(BYTE verb, BYTE option);
    void command(BYTE code, BYTE value, Clock::time_point now);
    void command(BYTE code, std::span<const BYTE> value, Clock::time_point now);
    void sendFlow(Clock::time_point now);
    void sendSettings(Clock::time_point now);
    void sendLines(Clock::time_point now);
    void comPortTaken(Clock::time_point now);
    void negotiation(BYTE verb, BYTE option, Clock::time_point now);
    void subnegotiation(Clock::time_point now);
    void noteSettingAnswer(BYTE code);
    void decode(BYTE b, Clock::time_point now);
    void seen(BYTE b);

    std::vector<BYTE> out_; // encoded, in order: data, answers and commands
    std::vector<BYTE> in_;  // decoded data not yet taken
    bool broken_ = false;
    Parse parse_ = Parse::Data;
    BYTE verb_ = 0;
    std::vector<BYTE> sub_;
    std::array<bool, 256> localOn_{};
    std::array<bool, 256> remoteOn_{};
    std::array<bool, 256> localAsked_{};
    std::array<bool, 256> remoteAsked_{};
    bool comPortOn_ = false;
    bool comPortRefused_ = false;
    std::optional<DCB> settings_;
    std::optional<DCB> sentSettings_;
    int sentFlow_ = -1;
    int rts_ = -1; // -1 until the program sets the line
    int dtr_ = -1;
    BYTE modemState_ = 0;
    bool haveModemState_ = false;
    UINT lineErrors_ = 0;
    // The command whose answer times the round trip.
    std::optional<BYTE> probeCode_;
    Clock::time_point probeSent_{};
    std::optional<Clock::duration> roundTrip_;
    std::vector<std::string> notices_;
    bool refusalTold_ = false;
    // The first data from the server, and how much came in all.
    static constexpr std::size_t WORDS_KEPT = 80;
    std::string firstData_;
    std::size_t dataSeen_ = 0;
    bool closeTold_ = false;
};

} // namespace platform::comm
