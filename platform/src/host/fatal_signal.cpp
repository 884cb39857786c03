#include "host/fatal_signal.h"

#include <cerrno>
#include <csignal>
#include <iterator>
#include <unistd.h>

namespace platform {

namespace {

constexpr int FATAL[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

HeldBytes heldBytes;
struct sigaction previous[std::size(FATAL)];
volatile sig_atomic_t written = 0;

void writeHeld() {
    if (written != 0) {
        return; // a second fault on the way out (a sanitizer's abort) writes nothing twice
    }
    written = 1;
    const int fd = heldBytes.fd->load();
    std::size_t size = heldBytes.size->load();
    const char* at = heldBytes.bytes;
    while (fd >= 0 && size > 0) {
        const ssize_t n = ::write(fd, at, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        at += n;
        size -= static_cast<std::size_t>(n);
    }
}

void onFatal(int sig, siginfo_t* info, void*) {
    const int saved = errno;
    writeHeld();
    for (std::size_t i = 0; i < std::size(FATAL); ++i) {
        if (FATAL[i] == sig) {
            ::sigaction(sig, &previous[i], nullptr);
        }
    }
    // A fault of the processor comes back as the instruction runs again, to
    // the handler before ours; a signal that was sent must be sent again.
    if (info == nullptr || info->si_code <= 0) {
        ::raise(sig);
    }
    errno = saved;
}

} // namespace

void writeHeldOnFatalSignal(const HeldBytes& held) {
    if (heldBytes.fd != nullptr || held.fd == nullptr || held.bytes == nullptr ||
        held.size == nullptr) {
        return;
    }
    heldBytes = held;
    struct sigaction action = {};
    action.sa_sigaction = onFatal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    for (std::size_t i = 0; i < std::size(FATAL); ++i) {
        ::sigaction(FATAL[i], &action, &previous[i]);
    }
}

} // namespace platform
