// How the platform meets the host: process start, the Vessaro home, the one
// instance per home, and DOS paths mapped onto host paths.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "win/comm.h"
#include "win/types.h"

namespace platform {

// Descriptors 0, 1 and 2 that the process was started without are opened on
// /dev/null. Otherwise a file opened later takes the lowest free number and
// gets what is written to standard output or error: the log lines, into a
// job file or the pipe that carries signals to the program. The first call
// of every program, before it opens anything.
void openStandardStreams();
// Standard output flushed; false, with the reason, when what was written to
// it did not all get there (a full disk, a reader gone). At a tool's end, so
// that lost output is a failure and not a success.
bool standardOutputWritten(std::string& reason);
// A tool's end: its status, or `failed` where that is higher when standard
// output did not all get there, which is then said on standard error as
// "TOOL: standard output: REASON".
int finishStandardOutput(const char* tool, int status, int failed);

// Starts the window system (Qt; QT_QPA_PLATFORM=offscreen runs without a
// display) and the platform services. Once per process, before any service.
// SIGTERM, SIGHUP, SIGINT and the desktop's log-out reach the program's
// top-level windows as WM_QUERYENDSESSION; after it the message loop ends
// with exit code 0. SIGPIPE is ignored: a reader that went away makes a
// write fail, not the program end. A display that cannot be reached ends
// the process here with one error line and EXIT_UNAVAILABLE; one that goes
// away later ends it as a session end does, with the cause and that status.
void startup(int argc, char** argv);
// The file name of the program's desktop entry, without ".desktop": its
// windows carry it (the Wayland application id), so that a dock matches them
// to their launcher. Before startup.
void setDesktopEntry(const char* name);
// Ends the window system; the last call of the process.
void shutdown();

// The command-line arguments, the program's own name first.
std::span<char* const> arguments();

// VESSARO_HOME, or ~/.vessaro when it is unset; read afresh on every call.
std::string homeDir();

// Takes the instance lock of the Vessaro home, held until the process ends.
// False when another process already holds it: a previous instance runs;
// also when the lock is another user's that this user may not even read,
// so that whether one runs cannot be told: then instanceLockRefusal() says
// why ("HOME/instance.lock: Permission denied"), else it is empty.
bool claimInstance();
const std::string& instanceLockRefusal();

// The instance that holds the lock raises and activates this window when a
// later start on the same home asks (through a local socket, HOME/run/
// instance.sock, only the owner's); with no window to be seen (service mode,
// offscreen) it logs the request and answers so. False when it cannot
// listen (and says why in the log). Until stopServingRaiseRequests.
bool serveRaiseRequests(HWND window);
void stopServingRaiseRequests();
// A start that found the lock taken asks the running instance to raise its
// window, and is told what it did.
enum class RaiseAnswer {
    None,            // no answer: no socket, or an instance that does not answer
    Raised,          // its window came to the front
    NoWindowService, // it runs in service mode, with no window to show
    NoWindow,        // it has no window to show
};
RaiseAnswer askRunningInstanceToRaise();

// The host path behind a DOS path (absolute, or relative to the current
// folder). Existing components are matched without regard to case; the rest
// is taken as given. Empty when the drive does not exist.
std::optional<std::string> hostPath(std::string_view dosPath);

// Whether drive C: may be made as drive_c/ in the home when it is first
// needed (it may, unless turned off). A command that only reads turns it
// off: a home without drive C: then has none, and nothing is made.
void setMakeDriveC(bool allowed);

// Folders searched from now until the message queue first waits are read
// without the kernel's watch of their changes (its adding walks every cached
// entry of a large folder); the watch of the last one is added then, and its
// listing kept only where the folder's stamps still vouch for it. For the
// start, so that the first paint does not wait for the watch.
void watchFoldersOnceIdle();

// Where a profile file's value comes from, for messages.
struct ProfileSource {
    std::string path; // the host file; for a bare name that does not exist, where it would be
    bool exists = false;
    int line = 0; // of the key in the section (of the section's header without a key); 0 if absent
    bool wide = false; // saved as UTF-16 (an editor's "Unicode"): no line of it reads as text
};
ProfileSource profileSource(const char* fileName, const char* section, const char* key);

// The host device or address behind a port text, as OpenComm would reach
// it: "/dev/ttyUSB0", "HOME/dosdevices/com1 -> /dev/serial/by-id/...",
// "rfc2217://host:4001"; "" for a text that names no port.
std::string portDescription(std::string_view portText);

// One character's time on a serial line at these settings: the start bit,
// the data bits, the parity bit and the stop bits (one and a half counted so).
std::chrono::nanoseconds frameTime(const DCB& dcb);

// Service mode: no message box is shown, and the program takes in each case
// the answer that keeps it serving. Set once at start, before any service.
bool serviceMode();
void setServiceMode(bool on);

// The exit statuses beyond 0.
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_UNAVAILABLE = 69; // no display to show the window on, or it went away
inline constexpr int EXIT_CONFIG = 78;      // the home's configuration cannot serve

// Reads the options of the command line before the window system starts,
// so that --help needs no display: --help and --version print and give 0,
// an unknown option ("--" and a name) prints the usage on stderr and gives
// EXIT_USAGE, and --service sets service mode. Arguments with one dash and
// the rest are left to the program and the window system, as they always
// were. Service mode also comes on by itself when QT_QPA_PLATFORM is
// offscreen and there is no display, where no box could ever be answered;
// --service without a display runs offscreen. Without --service and without
// a display to show the window on, one error line and EXIT_UNAVAILABLE.
// nullopt: start.
std::optional<int> readOptions(int argc, char** argv, const char* version);

} // namespace platform
