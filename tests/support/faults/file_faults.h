// Faults of the host's file calls, injected under the program's file
// services: a test that uses these links its own open, openat, write, fsync,
// rename, renameat2 and link in front of the C library's. Each passes to the
// C library unless a fault armed for its call matches the path (for write
// and fsync the path the descriptor was opened with, for a rename or a link
// its target): the path ends with the fault's pathEnd.
#pragma once

#include <string>

namespace vxtest {

enum class FileCall { Open, Write, Fsync, Rename, Link };

struct FileFault {
    FileCall call;
    int error;           // errno of the failure; 0 only delays
    std::string pathEnd; // the path (of a rename: its target) ends with this
    int times = 1;       // how many matching calls fail; -1 for every one
    int delayMs = 0;     // the call waits this long first
    int skip = 0;        // matching calls passed on before the first that fails
};

void injectFileFault(const FileFault& fault);
void clearFileFaults();

} // namespace vxtest
