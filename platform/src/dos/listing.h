// A folder's names as one pass over it read them, kept by the directory
// search between searches of the folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "folder_watch.h"
#include "paths.h"
#include "win/types.h"

namespace platform::dosfs {

// A folder's names as one pass over it read them, in blocks that are never
// moved: each name is its directory entry's type, the name and a '\0', and
// is known by where it lies. A listing of a folder is read again only when
// the folder has changed since: the job list searches the same folder twice
// in a row, and a large folder costs more to read than anything else in that.
// Where the kernel reports the folder's changes, the listing is kept and
// mended by the names that changed instead.
struct Listing {
    static constexpr std::size_t BLOCK = 64 * 1024;
    std::string folder;
    platform::dospath::DosPath dos; // the DOS folder it was read for, in that home
    std::string home;
    std::unique_ptr<FolderWatch> watch; // none: checked by its stamps
    DWORD mark = 0;                     // new with every change it learns
    std::vector<std::string> pending;   // names reported changed, not yet mended
    bool reachedElsewhere = false;      // a link in it, or a file linked from elsewhere
    bool watchLater = false;            // read while watches waited: watched at the first idle
    bool remembered = false;            // from what a start before this one remembered, not read
    std::size_t dropped = 0;            // bytes of names no longer in it, still in the blocks
    struct stat folderStat {};
    std::chrono::system_clock::time_point takenAt;
    std::vector<std::unique_ptr<char[]>> blocks;
    std::size_t used = BLOCK;         // of the last block
    std::vector<std::uint32_t> names; // block << 16 | offset, one per name
    bool sorted = false;              // names in the order searches give them

    void add(unsigned char type, std::string_view name) {
        const std::size_t size = name.size() + 2;
        if (used + size > BLOCK) {
            blocks.push_back(std::make_unique_for_overwrite<char[]>(BLOCK));
            used = 0;
        }
        char* at = blocks.back().get() + used;
        at[0] = static_cast<char>(type);
        std::memcpy(at + 1, name.data(), name.size());
        at[size - 1] = '\0';
        names.push_back(static_cast<std::uint32_t>((blocks.size() - 1) << 16 | used));
        used += size;
    }
    const char* at(std::uint32_t where) const {
        return blocks[where >> 16].get() + (where & 0xFFFF);
    }
    const char* name(std::uint32_t where) const { return at(where) + 1; }
    unsigned char type(std::uint32_t where) const { return static_cast<unsigned char>(*at(where)); }
};

// Local Linux file systems stamp a change to the clock tick: a listing taken
// this long after the folder's last change holds that change.
inline constexpr std::chrono::milliseconds FINE_STAMP_MARGIN{100};

// A stamp of a stat as the system clock's time.
inline std::chrono::system_clock::time_point stampOf(const struct timespec& when) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(when.tv_sec) + std::chrono::nanoseconds(when.tv_nsec)));
}

// Whether two stats of a folder show the same state of its entries.
inline bool sameFolderState(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

} // namespace platform::dosfs
