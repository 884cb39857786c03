// The kernel's word on what changed in a folder: an inotify watch on the
// folder and on every folder above it, so that a kept listing of it is
// mended by the names that changed instead of being read again.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::dosfs {

// What changed since the last look.
struct FolderChanges {
    bool everything = false;        // the watch lost track: read the folder again
    std::vector<std::string> names; // entries of the folder created, written, removed
};

class FolderWatch {
  public:
    // Watches the host folder, the folders on the way to it (their entries
    // of the path's names within the home, themselves above it) and the
    // entries named in `alsoEntries` (folder, name: a drive's link in the
    // home).
    // Empty where the kernel does not see every writer's changes (a network
    // share, FUSE, an overlay's layers) or no watch can be had: a listing
    // there is checked as before.
    static std::unique_ptr<FolderWatch>
    start(const std::string& folder, const std::string& home,
          const std::vector<std::pair<std::string, std::string>>& alsoEntries);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Drains what the kernel has queued, without waiting: one read when
    // nothing changed.
    FolderChanges take();

  private:
    FolderWatch() = default;
    bool watchEntry(const std::string& folder, const std::string& name, std::uint32_t mask);
    int add(const std::string& folder, std::uint32_t mask);

    std::vector<int> wds_; // each watch of the shared instance this one holds
    int folderWd_ = -1;
    // Per watched folder above: the names in it (folded) that lead to the folder.
    std::map<int, std::vector<std::string>> leadingNames_;
};

// Whether the kernel sees every change to this file system's folders: the
// local disk and memory file systems.
bool kernelSeesAllChanges(int dirFd);

// A file of the folder last listed is reached by another name too (a hard
// link, a symbolic link): its contents may change without a word to the
// folder's watch, so the listing no longer vouches for them.
void contentsReachedElsewhere();

// The on-disk name of an entry of the host folder, matched as findEntry
// matches (an exact match wins, then the first in byte order), from the kept
// listing when it is of that folder and the kernel vouches for it: empty
// when that is not known, an empty name when there is no such entry.
std::optional<std::string> keptEntry(const std::string& folder, std::string_view name);

// Drops the kept listing: the next search reads its folder.
void forgetListing();

// The message queue is about to wait: the watch of a folder read while
// watches were deferred is added now, and the listing remembered for the
// next start.
void queueIdle();

// How many times a folder's entries were read from the kernel.
std::uint64_t folderReadings();

} // namespace platform::dosfs
