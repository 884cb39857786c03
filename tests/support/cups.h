// A private CUPS server for one test, and a network printer for it to print
// on. The server's configuration, spool, cache, state and logs live in a
// temporary folder; it listens on a Unix socket there, which CUPS_SERVER
// names until the server is stopped. Set up before anything in the process
// talks to CUPS: the client library keeps the server it found first.
#pragma once

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace vxtest {

class PrivateCups {
  public:
    // Starts cupsd and waits until it answers; running() tells whether it does.
    PrivateCups();
    // Stops cupsd and removes its folder.
    ~PrivateCups();
    PrivateCups(const PrivateCups&) = delete;
    PrivateCups& operator=(const PrivateCups&) = delete;

    static bool installed();
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    const std::string& socketPath() const { return socket_; }
    // A raw queue (the document goes to the device as it is) whose device is
    // the loopback TCP port; false when lpadmin refuses.
    bool addRawQueue(const std::string& name, int port) const;
    std::string errorLog() const;

  private:
    std::string folder_;
    std::string socket_;
    std::string savedServer_;
    bool hadServer_ = false;
    pid_t pid_ = -1;
};

// A printer on a TCP port of the loopback, as the socket backend of CUPS
// reaches a network printer: it takes one connection and reads it to the end.
class SocketPrinter {
  public:
    SocketPrinter();
    ~SocketPrinter();
    SocketPrinter(const SocketPrinter&) = delete;
    SocketPrinter& operator=(const SocketPrinter&) = delete;

    int port() const { return port_; }
    // The bytes of the next job, or nothing when none comes in time.
    std::optional<std::string> receive(int timeout_ms);

  private:
    int listener_ = -1;
    int port_ = 0;
};

// One server and one socket printer, with the raw queue "Office" on it, for
// the whole test process: the CUPS client library stays with the server it
// reached first.
class CupsEnvironment : public ::testing::Environment {
  public:
    void SetUp() override;
    void TearDown() override;
    std::unique_ptr<PrivateCups> cups;
    std::unique_ptr<SocketPrinter> printer;
    bool queueAdded = false;
};

// Registers the environment with the test runner; once per test file.
CupsEnvironment* addCupsEnvironment();

} // namespace vxtest
