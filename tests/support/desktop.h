// The program on a display of its own: an Xvfb server (with or without a
// window manager) for one test, the built vessaro started on it as a user
// would, and the X tools (xdotool, xwininfo) that play the user.
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace vxtest {

class XDisplay {
  public:
    // Starts Xvfb, and openbox on it when asked; running() tells whether
    // the display answers.
    explicit XDisplay(bool windowManager = false);
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    // Xvfb, xdotool and xwininfo (and openbox when asked) are there.
    static bool installed(bool windowManager = false);
    bool running() const { return xvfb_ > 0; }
    // ":N"
    const std::string& name() const { return name_; }
    // What a shell command run on this display writes on its standard output.
    std::string run(const std::string& command) const;
    // The id of the first visible window whose whole title is `title`
    // (an extended regular expression, anchored), waiting up to timeout_ms;
    // empty when none shows.
    std::string waitForWindow(const std::string& title, int timeout_ms) const;
    // The window's position on the screen and its size.
    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
    };
    Geometry geometry(const std::string& window) const;
    // The window that has the keyboard focus ("PointerRoot" or the root's id
    // when none of the program's has it).
    std::string focusedWindow() const;

  private:
    pid_t xvfb_ = -1;
    pid_t wm_ = -1;
    std::string name_;
};

// The built program as a child process on a display.
class ProgramRun {
  public:
    // Environment entries ("NAME=value") are added to this process's own;
    // the output goes to the log file.
    ProgramRun(const std::vector<std::string>& environment, const std::vector<std::string>& args,
               const std::string& logFile);
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    void pause() const;
    void resume() const;
    // SIGTERM; the exit status, or -1 when it had to be killed.
    int stop();
    // The exit status once it has ended by itself, or -1 after timeout_ms.
    int wait(int timeout_ms);

  private:
    pid_t pid_ = -1;
    int status_ = -1;
};

} // namespace vxtest
