// The interposed calls of file_faults.h. Linked into the tests that ask for
// it (never into the support library, so that no other test pays for it),
// and built on its own as a preloaded library (VX_FAULTS_PRELOAD) that arms
// itself from VXTEST_FILE_FAULT=CALL:ERRNO:PATHEND[:TIMES[:DELAY_MS[:SKIP]]]
// (CALL open, write, fsync, rename or link; ERRNO a number; several
// separated by ';'), for the full programs.
#undef _FORTIFY_SOURCE
#include "support/faults/file_faults.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace vxtest {

namespace {

std::mutex& guard() {
    static std::mutex m;
    return m;
}

// Built on first use, because an interposed call can come from another object's static
// initialiser, before a namespace-scope vector here would be constructed. Callers hold guard() for
// as long as they use the reference.
std::vector<FileFault>& armed() {
    static std::vector<FileFault> faults = [] {
        std::vector<FileFault> fromEnv;
#ifdef VX_FAULTS_PRELOAD
        const char* armedBy = std::getenv("VXTEST_FILE_FAULT");
        // Each pass cuts out one entry and steps past its ';'. The last entry leaves a null
        // pointer and a trailing ';' leaves the terminator, so either ends the loop.
        for (const char* at = armedBy; at != nullptr && *at != '\0';) {
            const char* end = std::strchr(at, ';');
            const std::string one(at, end != nullptr ? end : at + std::strlen(at));
            at = end != nullptr ? end + 1 : nullptr;
            char call[16] = {};
            char part[256] = {};
            int error = 0, times = 1, delay = 0, skip = 0;
            // The first three fields are required and the others keep their defaults.
            // "write:28:.ini:2:0:1" lets one matching write through, then fails the next two with
            // errno 28. The path end cannot contain ':', and the widths leave room for the
            // terminators.
            if (std::sscanf(one.c_str(), "%15[a-z]:%d:%255[^:]:%d:%d:%d", call, &error, part,
                            &times, &delay, &skip) >= 3) {
                const std::string c = call;
                const FileCall which = c == "open"    ? FileCall::Open
                                       : c == "write" ? FileCall::Write
                                       : c == "fsync" ? FileCall::Fsync
                                       : c == "link"  ? FileCall::Link
                                                      : FileCall::Rename;
                fromEnv.push_back({which, error, part, times, delay, skip});
            }
        }
#endif
        return fromEnv;
    }();
    return faults;
}

std::string pathOf(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    // readlink adds no terminator, so the string is built from the returned length. A failure
    // gives an empty path, which only a fault with an empty pathEnd matches.
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// The errno to fail with, or 0 to pass the call on; waits first when asked.
int faultFor(FileCall call, const std::string& path) {
    int delay = 0;
    int error = 0;
    {
        // The lock covers the counters but not the sleep below, so a delayed call does not hold up
        // file calls on other threads.
        const std::lock_guard<std::mutex> lock(guard());
        for (FileFault& f : armed()) {
            // A count of 0 is a spent fault and is passed over. A count of -1 never gets there, as
            // only positive counts are decremented.
            if (f.call != call || f.times == 0 || !path.ends_with(f.pathEnd)) {
                continue;
            }
            // A skipped call is used up by this fault: the search stops, so a later fault for the
            // same path does not see it. With skip 1 and times 2, call 1 passes, calls 2 and 3
            // fail, and call 4 falls through to the next fault.
            if (f.skip > 0) {
                --f.skip;
                break;
            }
            if (f.times > 0) {
                --f.times;
            }
            delay = f.delayMs;
            error = f.error;
            break;
        }
    }
    if (delay > 0) {
        // The nanoseconds must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
        const timespec wait{delay / 1000, (delay % 1000) * 1000000L};
        ::nanosleep(&wait, nullptr);
    }
    return error;
}

// RTLD_NEXT searches the objects after this one, so the wrapper of the same name reaches the next
// definition instead of calling itself.
template <typename Fn> Fn real(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

} // namespace

// Appended last: when several armed faults match a call, the one armed earlier takes it.
void injectFileFault(const FileFault& fault) {
    const std::lock_guard<std::mutex> lock(guard());
    armed().push_back(fault);
}

void clearFileFaults() {
    const std::lock_guard<std::mutex> lock(guard());
    armed().clear();
}

} // namespace vxtest
using vxtest::FileCall;

namespace {

// Sets errno and gives true when the call is to fail.
bool failing(FileCall call, const std::string& path) {
    // errno is touched only for a failure, so a fault with error 0 delays the call and then lets
    // the real one run.
    const int error = vxtest::faultFor(call, path);
    if (error != 0) {
        errno = error;
    }
    return error != 0;
}

bool creates(int flags) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0;
}

} // namespace

extern "C" {

// The path is compared as the caller passed it, without resolving it against dirFd. The fault is
// consulted before the real call, so a failing open creates or truncates nothing.
int openat(int dirFd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = creates(flags) ? static_cast<mode_t>(va_arg(args, int)) : 0;
    va_end(args);
    static const auto next = vxtest::real<int (*)(int, const char*, int, ...)>("openat");
    return failing(FileCall::Open, path) ? -1 : next(dirFd, path, flags, mode);
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = creates(flags) ? static_cast<mode_t>(va_arg(args, int)) : 0;
    va_end(args);
    static const auto next = vxtest::real<int (*)(const char*, int, ...)>("open");
    return failing(FileCall::Open, path) ? -1 : next(path, flags, mode);
}

// A failing write hands nothing to the C library, so the file gets no part of the buffer. The test
// on fd comes first to spare the standard streams the /proc lookup and the lock.
ssize_t write(int fd, const void* buffer, size_t count) {
    static const auto next = vxtest::real<ssize_t (*)(int, const void*, size_t)>("write");
    // Only files are looked at: the terminal and pipes pass at once.
    return fd > 2 && failing(FileCall::Write, vxtest::pathOf(fd)) ? -1 : next(fd, buffer, count);
}

int fsync(int fd) {
    static const auto next = vxtest::real<int (*)(int)>("fsync");
    return failing(FileCall::Fsync, vxtest::pathOf(fd)) ? -1 : next(fd);
}

int rename(const char* from, const char* to) {
    static const auto next = vxtest::real<int (*)(const char*, const char*)>("rename");
    return failing(FileCall::Rename, to) ? -1 : next(from, to);
}

// Counts as a Rename just as rename does, so one armed fault shares its times and skip between the
// two calls.
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    static const auto next =
        vxtest::real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return failing(FileCall::Rename, to) ? -1 : next(fromDir, from, toDir, to, flags);
}

int link(const char* from, const char* to) {
    static const auto next = vxtest::real<int (*)(const char*, const char*)>("link");
    return failing(FileCall::Link, to) ? -1 : next(from, to);
}

} // extern "C"
