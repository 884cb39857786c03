#include "session_signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace platform::host {

namespace {

int signalPipe[2] = {-1, -1};
// Set by a signal, cleared when the loop reads the pipe. A second signal
// while it is still set finds the loop stuck elsewhere and ends the process
// the default way, so a hung program can still be stopped.
volatile sig_atomic_t signalUnread = 0;

void onSignal(int sig) {
    if (signalUnread != 0) {
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    signalUnread = 1;
    const int saved = errno;
    const char byte = static_cast<char>(sig);
    [[maybe_unused]] const ssize_t n = write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void catchSessionSignals() {
    if (signalPipe[0] >= 0) {
        return;
    }
    if (pipe2(signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        signalPipe[0] = signalPipe[1] = -1;
        return;
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        sigaction(sig, &action, nullptr);
    }
}

int sessionSignalFd() {
    return signalPipe[0];
}

void drainSessionSignals() {
    char bytes[64];
    signalUnread = 0;
    while (signalPipe[0] >= 0 && read(signalPipe[0], bytes, sizeof bytes) > 0) {
    }
}

} // namespace platform::host
