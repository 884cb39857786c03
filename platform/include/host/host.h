// How the platform meets the host: process start, the Vessaro home, the one
// instance per home, and DOS paths mapped onto host paths.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "win/types.h"

namespace platform {

// Starts the window system (Qt; QT_QPA_PLATFORM=offscreen runs without a
// display) and the platform services. Once per process, before any service.
// SIGTERM, SIGHUP, SIGINT and the desktop's log-out reach the program's
// top-level windows as WM_QUERYENDSESSION; after it the message loop ends
// with exit code 0.
void startup(int argc, char** argv);
// Ends the window system; the last call of the process.
void shutdown();

// The command-line arguments, the program's own name first.
std::span<char* const> arguments();

// VESSARO_HOME, or ~/.vessaro when it is unset; read afresh on every call.
std::string homeDir();

// Takes the instance lock of the Vessaro home, held until the process ends.
// False when another process already holds it: a previous instance runs.
bool claimInstance();

// The instance that holds the lock raises and activates this window when a
// later start on the same home asks (through a local socket in the home);
// false when it cannot listen. Until stopServingRaiseRequests.
bool serveRaiseRequests(HWND window);
void stopServingRaiseRequests();
// A start that found the lock taken asks the running instance to raise its
// window; false when none answered.
bool askRunningInstanceToRaise();

// The host path behind a DOS path (absolute, or relative to the current
// folder). Existing components are matched without regard to case; the rest
// is taken as given. Empty when the drive does not exist.
std::optional<std::string> hostPath(std::string_view dosPath);

} // namespace platform
