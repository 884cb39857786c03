// A port on a serial device server that speaks RFC 2217. The settings and
// RTS/DTR go to the server as option commands; CTS and DSR come back as
// modem-state notifications, so output flow control works across the
// network. Output is paced to the server's line (line_pacer.h), so that a
// drop of CTS finds little of it already on its way.
#include <array>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "line_pacer.h"
#include "network.h"
#include "rfc2217_session.h"

namespace platform::comm {
namespace {

class Rfc2217Backend final : public Backend {
  public:
    Rfc2217Backend(int fd, NetClock::duration connectTime) : fd_(fd), session_(NetClock::now()) {
        pacer_.setRoundTrip(connectTime);
    }
    ~Rfc2217Backend() override { ::close(fd_); }

    // Runs the negotiation until the server has taken or refused the option.
    // Why the last negotiate() failed; empty when its time ran out.
    std::string failure;

    bool negotiate(NetClock::time_point deadline) {
        while (true) {
            if (!flush() || !pull()) {
                failure = session_.parting();
                if (failure.empty()) {
                    failure =
                        "the server closed the connection before agreeing to Com Port Control";
                }
                return false;
            }
            // Checked before waiting: the answer may have come with the last read.
            if (session_.settled()) {
                break;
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
        const std::size_t count = session_.takeData(into);
        // What arrived before the loss is still handed over.
        return {count, !alive && session_.dataWaiting() == 0};
    }

    IoResult send(std::span<const BYTE> bytes) override {
        if (!flush()) {
            return {0, true};
        }
        const std::size_t taken = session_.putData(bytes);
        pacer_.sent(taken, NetClock::now());
        return {taken, !flush()};
    }

    std::size_t sendBudget(const DCB&) override {
        update();
        return pacer_.budget(NetClock::now());
    }

    std::size_t pendingOutput() override {
        return std::max(pacer_.ahead(NetClock::now()), session_.toServer().size());
    }

    bool apply(const DCB& dcb) override {
        settings_ = dcb;
        pacer_.setLine(dcb);
        session_.apply(dcb, NetClock::now());
        update();
        flush();
        return true;
    }

    void setRts(bool raised) override {
        session_.setRts(raised, NetClock::now());
        flush();
    }
    void setDtr(bool raised) override {
        session_.setDtr(raised, NetClock::now());
        flush();
    }

    ModemInputs modemInputs() override {
        flush();
        pull();
        return session_.modemInputs();
    }

    UINT takeLineErrors() override { return session_.takeLineErrors(); }
    std::vector<std::string> takeNotices() override { return session_.takeNotices(); }

  private:
    // The server holds its output while a watched line is down; the pacer's
    // line clock stops with it.
    // The round trip follows the kernel's estimate, which tracks the path as
    // it is now. A server's answer bounds it too, but also holds the
    // server's own time to answer (a line settling at first), so it never
    // widens the window beyond the kernel's measure.
    void update() {
        const NetClock::time_point now = NetClock::now();
        if (const auto answered = session_.takeRoundTrip()) {
            const auto kernel = kernelRoundTrip(fd_);
            pacer_.setRoundTrip(kernel ? std::min(*answered, *kernel) : *answered);
        }
        if (const auto kernel = roundTrip_.due(fd_, now)) {
            pacer_.setRoundTrip(*kernel);
        }
        const ModemInputs inputs = session_.modemInputs();
        const bool held = (settings_.fOutxCtsFlow != 0 && !inputs.cts) ||
                          (settings_.fOutxDsrFlow != 0 && !inputs.dsr);
        pacer_.hold(held, now);
    }

    // A server that broke the session is dropped at once: it gets no more
    // of the program's time.
    bool lose() {
        lost_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        return false;
    }

    // Takes in and decodes what the server has sent; false when the
    // connection is gone.
    bool pull() {
        if (lost_) {
            return false;
        }
        std::array<BYTE, 4096> raw;
        // Bounded, so that a server that floods cannot keep one call busy.
        for (int round = 0; round < 16; ++round) {
            const std::size_t room = std::min(raw.size(), session_.intakeRoom());
            if (room == 0) {
                break; // the socket holds the rest until data is taken
            }
            const IoResult got = readAvailable(fd_, std::span(raw).first(room));
            // Answers go out after each read, so that the bound is on what
            // the server refuses to take, not on how much one read brings.
            if (!session_.fromServer(std::span(raw).first(got.count), NetClock::now()) ||
                got.failed || !flush()) {
                if (got.failed) {
                    session_.closedByServer();
                }
                return lose();
            }
            if (got.count < room) {
                break;
            }
        }
        update();
        return true;
    }

    bool flush() {
        if (lost_) {
            return false;
        }
        if (session_.broken()) {
            return lose();
        }
        if (session_.toServer().empty()) {
            return true;
        }
        const IoResult sent = sendAvailable(fd_, session_.toServer());
        session_.consumed(sent.count);
        return sent.failed ? lose() : true;
    }

    int fd_;
    bool lost_ = false;
    Rfc2217Session session_;
    LinePacer pacer_;
    RoundTripWatch roundTrip_;
    DCB settings_{};
};

} // namespace

Opened openRfc2217(int fd, NetClock::duration connectTime, NetClock::time_point deadline) {
    Opened opened;
    auto backend = std::make_unique<Rfc2217Backend>(fd, connectTime);
    if (!backend->negotiate(deadline)) {
        opened.error = IE_HARDWARE;
        opened.reason = backend->failure;
        return opened;
    }
    opened.backend = std::move(backend);
    return opened;
}

} // namespace platform::comm
