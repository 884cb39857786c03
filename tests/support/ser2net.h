// A serial device server for network-port tests: the Debian ser2net,
// started on a loopback port with a YAML configuration in a temporary
// folder, speaking RFC 2217 (or raw TCP) for one device behind it.
#pragma once

#include <string>
#include <sys/types.h>

namespace vxtest {

// A free TCP port on 127.0.0.1 at the time of the call.
int freeLoopbackPort();
// A socket listening on 127.0.0.1 at a free port, which goes into port.
int loopbackListener(int* port);
// Waits until something listens on the loopback port.
bool waitForListener(int port, int timeout_ms);
// A client of the loopback port that the server has served (its first bytes
// came): the descriptor, -1 when none was.
int servedClientOf(int port);

class Ser2net {
  public:
    static bool available();

    // rfc2217 false: a raw TCP stream. keepsItsClient: a second client is
    // turned away ("Port already in use") instead of taking the port over.
    Ser2net(const std::string& device, bool rfc2217, bool keepsItsClient = false);
    ~Ser2net();
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    bool running() const { return pid_ > 0 && listening_; }
    int port() const { return port_; }
    // "rfc2217://127.0.0.1:PORT" or "tcp://127.0.0.1:PORT".
    std::string url() const;
    void stop();
    std::string log() const;

  private:
    std::string dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    bool rfc2217_;
    bool listening_ = false;
};

} // namespace vxtest
