// Text services: formatted output into a caller's buffer, and stepping
// through single-byte text.
#include <cstdarg>
#include <cstdio>

#include "win/kernel.h"
#include "win/user.h"

namespace {
// The classic service never writes more than this, terminator included.
constexpr int WSPRINTF_LIMIT = 1024;
} // namespace

int wsprintf(char* buffer, const char* format, ...) {
    if (buffer == nullptr) {
        return 0;
    }
    if (format == nullptr) {
        buffer[0] = '\0';
        return 0;
    }
    va_list args;
    va_start(args, format);
    const int wanted = std::vsnprintf(buffer, WSPRINTF_LIMIT, format, args);
    va_end(args);
    if (wanted < 0) {
        buffer[0] = '\0';
        return 0;
    }
    return wanted < WSPRINTF_LIMIT ? wanted : WSPRINTF_LIMIT - 1;
}

const char* AnsiNext(const char* p) {
    return p == nullptr || *p == '\0' ? p : p + 1;
}

char* AnsiNext(char* p) {
    return p == nullptr || *p == '\0' ? p : p + 1;
}
