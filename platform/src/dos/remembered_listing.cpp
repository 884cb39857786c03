// The start's listing, kept in the home between starts.
#include "remembered_listing.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

#include "host/descriptor_io.h"
#include "host/host.h"
#include "host/log.h"

namespace platform::dosfs {

namespace {

namespace lg = platform::log;
using Clock = std::chrono::system_clock;

constexpr const char* RUN_FOLDER = "run";
constexpr const char* FILE_NAME = "listing";
// The layout's version is the magic's last two characters.
constexpr char MAGIC[8] = {'V', 'X', 'L', 'I', 'S', 'T', '0', '1'};
// A folder of some millions of names; a larger file is no listing of ours.
constexpr std::size_t MOST_BYTES = 256u << 20;
constexpr std::uint32_t REACHED_ELSEWHERE = 1;
constexpr std::uint32_t SORTED = 2;

// The file: this header, the folder's host path, each name as the listing
// holds it (its type, the name, a zero), then the checksum of all before.
struct Header {
    // With these fields the header is 96 bytes without padding, and it is written just as it lies
    // in memory, in the machine's own byte order. Changing a field changes the layout, so the
    // magic's version must change too.
    char magic[8];
    std::uint64_t device;
    std::uint64_t inode;
    std::int64_t size;
    std::int64_t modifiedSeconds;
    std::int64_t modifiedNanoseconds;
    std::int64_t changedSeconds;
    std::int64_t changedNanoseconds;
    std::int64_t takenAtNanoseconds;
    std::uint64_t recordBytes;
    std::uint32_t folderBytes;
    std::uint32_t names;
    std::uint32_t flags;
    std::uint32_t unused;
};

// Takes eight bytes at a time, then the rest singly: 20 bytes are two words and four bytes. The
// size is mixed into the start value. Multiplying carries bits only upward, so the shift brings
// the high ones back down. It detects damage and proves nothing about who wrote the file.
std::uint64_t checksum(const char* data, std::size_t size) {
    std::uint64_t sum = 0x9E3779B97F4A7C15ull ^ size;
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + at, sizeof word);
        sum = (sum ^ word) * 0x100000001B3ull;
        sum ^= sum >> 29;
    }
    for (; at < size; ++at) {
        sum = (sum ^ static_cast<unsigned char>(data[at])) * 0x100000001B3ull;
    }
    return sum;
}

// The later of the two stamps: a change of entries sets both, and the
// change stamp cannot be set back by anyone.
bool changedWellBefore(const struct stat& folder, Clock::time_point takenAt) {
    // A folder stamped 10.000 s passes if it was read at 10.101 s, but not at 10.050 s: a change
    // just after that reading could bear the same stamp and go unnoticed.
    return std::max(stampOf(folder.st_mtim), stampOf(folder.st_ctim)) + FINE_STAMP_MARGIN < takenAt;
}

std::int64_t nanosecondsOf(Clock::time_point when) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
}

// The home's run folder, made when asked, and only when it is this user's
// own and no one else may write in it: what it holds is believed.
int runFolder(bool make) {
    const std::string path = platform::homeDir() + "/" + RUN_FOLDER;
    if (make && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        lg::write(lg::Level::Debug, "listing not remembered: cannot make %s: %s", path.c_str(),
                  std::strerror(errno));
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    // The tests are made on the open descriptor, so the folder tested is the very one the callers
    // then use with openat. The mask 022 is write permission for group and others: 0755 passes,
    // 0775 does not. The caller must close the descriptor returned.
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

} // namespace

// Builds the whole file in memory, writes it under a temporary name and renames it into place, so
// a reader finds the former file or the new one, never half of one. Failure costs only the
// remembering: nothing is reported to the caller, and the next start reads the folder.
void rememberListing(const Listing& listing) {
    if (!changedWellBefore(listing.folderStat, listing.takenAt) ||
        listing.folder.size() > UINT32_MAX) {
        return;
    }
    Header header{};
    std::memcpy(header.magic, MAGIC, sizeof MAGIC);
    const struct stat& st = listing.folderStat;
    header.device = st.st_dev;
    header.inode = st.st_ino;
    header.size = st.st_size;
    header.modifiedSeconds = st.st_mtim.tv_sec;
    header.modifiedNanoseconds = st.st_mtim.tv_nsec;
    header.changedSeconds = st.st_ctim.tv_sec;
    header.changedNanoseconds = st.st_ctim.tv_nsec;
    header.takenAtNanoseconds = nanosecondsOf(listing.takenAt);
    header.folderBytes = static_cast<std::uint32_t>(listing.folder.size());
    header.names = static_cast<std::uint32_t>(listing.names.size());
    header.flags =
        (listing.reachedElsewhere ? REACHED_ELSEWHERE : 0) | (listing.sorted ? SORTED : 0);
    // Holds the header's place until recordBytes is known; the filled header is copied over it
    // below.
    std::string bytes(sizeof header, '\0');
    bytes.reserve(sizeof header + listing.folder.size() + listing.names.size() * 16 + 8);
    bytes += listing.folder;
    for (const std::uint32_t where : listing.names) {
        // Type, name and zero lie together in the block, so one append takes all three: "a.txt" is
        // 7 bytes. Going by names leaves out dropped entries still in the blocks and keeps the
        // order that the sorted flag vouches for.
        bytes.append(listing.at(where), std::strlen(listing.name(where)) + 2);
    }
    header.recordBytes = bytes.size() - sizeof header - listing.folder.size();
    std::memcpy(bytes.data(), &header, sizeof header);
    // Must come after the header is copied in, since the sum covers it too. For the folder
    // "/srv/a" and the one name "a.txt" it runs over 96 + 6 + 7 = 109 bytes, and the file has 117.
    const std::uint64_t sum = checksum(bytes.data(), bytes.size());
    bytes.append(reinterpret_cast<const char*>(&sum), sizeof sum);

    const int folder = runFolder(true);
    if (folder < 0) {
        return;
    }
    // A name of this process's own, so that two writers never mix their bytes.
    const std::string temporary = std::string(FILE_NAME) + "." + std::to_string(::getpid());
    const int fd = ::openat(folder, temporary.c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool written = false;
    if (fd >= 0) {
        const platform::host::IoRun run =
            platform::host::transferAll(bytes.size(), [&](std::size_t offset, std::size_t n) {
                return ::write(fd, bytes.data() + offset, n);
            });
        written = run.end == platform::host::IoEnd::Complete;
        // close stands first so that it runs even after a failed write; it can itself report a
        // write error that came late.
        written = ::close(fd) == 0 && written;
    }
    if (!written || ::renameat(folder, temporary.c_str(), folder, FILE_NAME) != 0) {
        lg::write(lg::Level::Debug, "listing of %s not remembered: %s", listing.folder.c_str(),
                  std::strerror(errno));
        ::unlinkat(folder, temporary.c_str(), 0);
    }
    ::close(folder);
}

// Gives a listing only if the file is whole, belongs to this folder and the folder still has the
// state it was read in. Anything else gives nullptr, with no distinction of the reason.
std::unique_ptr<Listing> recallListing(const std::string& folder, const struct stat& folderStat) {
    const int runFd = runFolder(false);
    if (runFd < 0) {
        return nullptr;
    }
    const int fd = ::openat(runFd, FILE_NAME, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ::close(runFd);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st {};
    std::unique_ptr<char[]> file;
    std::size_t size = 0;
    bool read = false;
    // The lower bound makes sure that the header and the checksum can both be taken from the
    // buffer and that the subtraction for body cannot wrap. The upper bound limits the allocation
    // before it is made.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        st.st_size >= static_cast<off_t>(sizeof(Header) + sizeof(std::uint64_t)) &&
        static_cast<std::size_t>(st.st_size) <= MOST_BYTES) {
        size = static_cast<std::size_t>(st.st_size);
        file = std::make_unique_for_overwrite<char[]>(size);
        const platform::host::IoRun run =
            platform::host::transferAll(size, [&](std::size_t offset, std::size_t n) {
                return ::read(fd, file.get() + offset, n);
            });
        read = run.end == platform::host::IoEnd::Complete;
    }
    ::close(fd);
    if (!read) {
        return nullptr;
    }
    const char* const bytes = file.get();
    Header header{};
    std::memcpy(&header, bytes, sizeof header);
    const std::size_t body = size - sizeof(std::uint64_t);
    std::uint64_t sum = 0;
    std::memcpy(&sum, bytes + body, sizeof sum);
    // The order matters: recordBytes is held to body before it is added, so the sum of the lengths
    // cannot wrap, and the lengths must agree before the folder's path is read from the buffer.
    if (std::memcmp(header.magic, MAGIC, sizeof MAGIC) != 0 ||
        header.folderBytes != folder.size() || header.recordBytes > body ||
        sizeof header + header.folderBytes + header.recordBytes != body ||
        checksum(bytes, body) != sum ||
        std::string_view(bytes + sizeof header, header.folderBytes) != folder) {
        return nullptr;
    }
    struct stat then {};
    then.st_dev = static_cast<dev_t>(header.device);
    then.st_ino = static_cast<ino_t>(header.inode);
    then.st_size = static_cast<off_t>(header.size);
    then.st_mtim = {static_cast<time_t>(header.modifiedSeconds),
                    static_cast<long>(header.modifiedNanoseconds)};
    then.st_ctim = {static_cast<time_t>(header.changedSeconds),
                    static_cast<long>(header.changedNanoseconds)};
    const Clock::time_point takenAt{std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(header.takenAtNanoseconds))};
    // The stamps must be the same now as when the names were read. A reading time ahead of the
    // present clock shows that the clock has gone back, and its times can then no longer be
    // compared.
    if (!sameFolderState(then, folderStat) || !changedWellBefore(folderStat, takenAt) ||
        takenAt > Clock::now()) {
        return nullptr;
    }
    const char* at = bytes + sizeof header + header.folderBytes;
    const char* const end = bytes + body;
    auto listing = std::make_unique<Listing>();
    // Each record holds three bytes at least.
    listing->names.reserve(std::min<std::size_t>(header.names, header.recordBytes / 3));
    for (std::uint32_t i = 0; i < header.names; ++i) {
        // at stands on the type byte, and the search for the zero begins behind it and stops at
        // end, so it never runs into the checksum.
        const auto* zero = at + 1 < end
                               ? static_cast<const char*>(std::memchr(at + 1, '\0', end - at - 1))
                               : nullptr;
        if (zero == nullptr) {
            return nullptr;
        }
        const std::string_view name(at + 1, static_cast<std::size_t>(zero - at - 1));
        // A directory entry can have none of these names. The limit of 255 also keeps a record far
        // below the size of a block, which add relies on.
        if (name.empty() || name.size() > 255 || name == "." || name == ".." ||
            name.find('/') != std::string_view::npos) {
            return nullptr;
        }
        listing->add(static_cast<unsigned char>(*at), name);
        at = zero + 1;
    }
    // The count and the bytes must run out together; bytes left over mean that the header does not
    // describe these records.
    if (at != end) {
        return nullptr;
    }
    listing->names.shrink_to_fit();
    listing->folder = folder;
    listing->folderStat = folderStat;
    listing->reachedElsewhere = (header.flags & REACHED_ELSEWHERE) != 0;
    listing->sorted = (header.flags & SORTED) != 0;
    listing->remembered = true;
    return listing;
}

} // namespace platform::dosfs
