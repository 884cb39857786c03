/*
 * Multiplies the resident page count, the second field of /proc/self/statm, by the page size; an
 * unreadable file gives 0.
 */
#include "support/memory.h"

#include <cstdio>
#include <unistd.h>

namespace vxtest {

long residentBytes() {
    long pages = 0;
    long resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(f);
    }
    return resident * ::sysconf(_SC_PAGESIZE);
}

} // namespace vxtest
