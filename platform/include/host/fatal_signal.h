// Bytes kept in memory for a file that must still reach it when the program
// dies of a fault before it writes them: the fault's handler writes them out,
// then lets the signal take its course (a core, or a sanitizer's report).
#pragma once

#include <atomic>
#include <cstddef>

namespace platform {

// What the handler writes: `size` bytes from `bytes` to `fd`, as they are at
// that moment; nothing while `size` is 0 or `fd` is negative.
struct HeldBytes {
    const std::atomic<int>* fd = nullptr;
    const char* bytes = nullptr;
    const std::atomic<std::size_t>* size = nullptr;
};

// Catches the faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) for `held`.
// One region per process: the first call decides, later ones change nothing.
void writeHeldOnFatalSignal(const HeldBytes& held);

} // namespace platform
