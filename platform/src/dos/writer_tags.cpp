// Writer tags: which process on which host wrote a temporary file, so that a
// cleanup removes only what a writer that is gone has left.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "win/dos.h"

namespace {

constexpr std::size_t MAX_HOST = 63;

// The host's name in the characters a file name takes everywhere.
const std::string& hostName() {
    static const std::string name = [] {
        char raw[256] = {};
        if (::gethostname(raw, sizeof raw - 1) != 0 || raw[0] == '\0') {
            std::strcpy(raw, "localhost");
        }
        std::string cleaned;
        for (const char* p = raw; *p != '\0' && cleaned.size() < MAX_HOST; ++p) {
            const char c = *p;
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                               (c >= '0' && c <= '9') || c == '-' || c == '.';
            cleaned += plain ? c : '-';
        }
        return cleaned;
    }();
    return name;
}

} // namespace

void DosWriterTag(char* buffer, int size) {
    static unsigned long count = 0;
    if (buffer == nullptr || size <= 0) {
        return;
    }
    std::snprintf(buffer, static_cast<std::size_t>(size), "%ld-%lu@%s",
                  static_cast<long>(::getpid()), ++count, hostName().c_str());
}

BOOL DosWriterGone(const char* tag) {
    if (tag == nullptr) {
        return FALSE;
    }
    long pid = 0;
    unsigned long count = 0;
    int used = 0;
    if (std::sscanf(tag, "%ld-%lu@%n", &pid, &count, &used) != 2 || used == 0 || pid <= 0 ||
        hostName() != tag + used) {
        return FALSE;
    }
    // This process writes one file at a time, never while it asks; and a
    // process that always gets the same number (a container's) must still
    // see what its killed predecessor left.
    if (pid == static_cast<long>(::getpid())) {
        return TRUE;
    }
    // A number taken by another process since keeps the file: never wrongly
    // gone, at worst kept until that process ends too.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH ? TRUE : FALSE;
}
