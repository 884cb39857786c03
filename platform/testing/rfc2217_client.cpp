// The RFC 2217 session of network ports, reached without a socket.
#include "comm/rfc2217_session.h"
#include "testing/core.h"

namespace platform::test {
namespace {

using comm::Rfc2217Session;

// Forwards to one session it owns and stamps the calls that take a time with the session's own
// clock at the moment of the call, so a test passes no time and sees real elapsed time.
class SessionClient final : public Rfc2217Client {
  public:
    std::size_t room() const override { return session_.intakeRoom(); }
    bool fromServer(std::span<const BYTE> bytes) override {
        return session_.fromServer(bytes, Rfc2217Session::Clock::now());
    }
    std::vector<BYTE> takeData() override {
        std::vector<BYTE> data(session_.dataWaiting());
        session_.takeData(data);
        return data;
    }
    std::size_t sendData(std::span<const BYTE> bytes) override { return session_.putData(bytes); }
    // The bytes are copied out of the session's view before consumed() is told of them. With 10
    // bytes in view, a count of 4 takes 4 and a count of 50 takes the 10.
    std::vector<BYTE> drain(std::size_t count) override {
        const std::span<const BYTE> out = session_.toServer();
        std::vector<BYTE> taken(out.begin(), out.begin() + std::min(count, out.size()));
        session_.consumed(taken.size());
        return taken;
    }
    void apply(const DCB& dcb) override { session_.apply(dcb, Rfc2217Session::Clock::now()); }
    void setRts(bool raised) override { session_.setRts(raised, Rfc2217Session::Clock::now()); }
    void setDtr(bool raised) override { session_.setDtr(raised, Rfc2217Session::Clock::now()); }
    std::size_t buffered() const override { return session_.buffered(); }
    std::size_t bufferLimit() const override {
        return Rfc2217Session::MAX_IN + Rfc2217Session::MAX_OUT + Rfc2217Session::MAX_SUB;
    }

  private:
    Rfc2217Session session_{Rfc2217Session::Clock::now()};
};

} // namespace

// Each call builds a fresh session owned by the caller, so tests share no state.
std::unique_ptr<Rfc2217Client> makeRfc2217Client() {
    return std::make_unique<SessionClient>();
}

} // namespace platform::test
