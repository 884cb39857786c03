// The plotter simulator as a child process, and the PC's end of a line that
// a test opens itself to talk to it.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "support/pty.h"

namespace vxtest {

class PlotterProcess {
  public:
    // Starts tools/vxplotter with the arguments; its output is collected.
    explicit PlotterProcess(const std::vector<std::string>& args);
    ~PlotterProcess();
    PlotterProcess(const PlotterProcess&) = delete;
    PlotterProcess& operator=(const PlotterProcess&) = delete;

    // The slave path of its pseudo-terminal (its "pty: PATH" line), empty
    // when it does not print one within timeout_ms.
    std::string ptyPath(int timeout_ms = 5000);
    // Waits for a line of output that contains the text.
    bool waitForOutput(const std::string& text, int timeout_ms);
    // Its exit status, or -1 when it is still running after timeout_ms (it
    // is killed then).
    int wait(int timeout_ms);
    // Sends it the signal.
    void signal(int sig);
    // Everything it printed so far.
    const std::string& output();

  private:
    void collect(int timeout_ms);

    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = -1;
    std::string text_;
};

// A tty opened in raw mode: the PC's end of a line.
class TtyEnd {
  public:
    explicit TtyEnd(const std::string& path);
    ~TtyEnd();
    TtyEnd(const TtyEnd&) = delete;
    TtyEnd& operator=(const TtyEnd&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    void write(const Bytes& bytes);
    // Until count bytes have come or timeout_ms has passed.
    Bytes read(std::size_t count, int timeout_ms);
    void close();

  private:
    int fd_ = -1;
};

} // namespace vxtest
