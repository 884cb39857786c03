// A device server whose port is set up on its own side, for the tests of
// what the RFC 2217 client and the check make of it: a Telnet server on the
// loopback that refuses Com Port Control, or takes it and answers each
// setting with the value its port "really" has.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace vxtest {

class ComPortServer {
  public:
    enum class Port {
        Refuses,     // IAC DONT COM-PORT-OPTION
        SetsItsOwn,  // answers 7 data bits and no parity, whatever is asked
        SetsAsAsked, // answers every setting with the value asked
    };
    explicit ComPortServer(Port port);
    ~ComPortServer();
    ComPortServer(const ComPortServer&) = delete;
    ComPortServer& operator=(const ComPortServer&) = delete;

    // "rfc2217://127.0.0.1:PORT"
    std::string url() const;

  private:
    void serve(int fd) const;

    Port kind_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

} // namespace vxtest
