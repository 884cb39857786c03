// Copies a job file aside before it is overwritten, and prunes the oldest
// copies. Uses only the platform's file and DOS services, relative to the
// current folder, which is the job folder the save writes into.
#include "jobstore/history.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/file_error.h"
#include "jobstore/jobfile.h"
#include "jobstore/joblist.h"
#include "win/dos.h"
#include "win/kernel.h"

namespace vx::jobstore {

namespace {

constexpr int MAX_SAME_SECOND = 99;

struct OpenedFile {
    HFILE handle = HFILE_ERROR;
    explicit OpenedFile(HFILE h) : handle(h) {}
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    ~OpenedFile() { close(); }
    bool ok() const { return handle != HFILE_ERROR; }
    void close() {
        if (ok()) {
            _lclose(handle);
            handle = HFILE_ERROR;
        }
    }
};

// Tries at most this many names when other writers take them first.
constexpr int NAME_TRIES = 4;

// "cannot ACTION PATH: CAUSE", from what the file services noted last.
std::string noted(const char* action) {
    const platform::host::FileError& error = platform::host::lastFileError();
    return std::string("cannot ") + action + " " + error.path + ": " + std::strerror(error.code);
}

bool exists(const std::string& name) {
    return DosEntryKind(name.c_str()) != DOS_ENTRY_NONE;
}

// The file's first bytes, one more than a job holds, so that a larger file
// shows as one; false when it cannot be read.
bool readHead(const char* name, std::vector<BYTE>& content) {
    OFSTRUCT of;
    OpenedFile source(OpenFile(name, &of, OF_READ));
    if (!source.ok()) {
        return false;
    }
    content.resize(JOB_FILE_LIMIT + 1);
    const UINT got = _lread(source.handle, content.data(), JOB_FILE_LIMIT + 1);
    if (got == static_cast<UINT>(HFILE_ERROR) || got > content.size()) {
        return false;
    }
    content.resize(got);
    return true;
}

// Writes a new file under a hidden name of this writer and gives it the
// target's name only if no one took that meanwhile, so that a copy is whole
// or absent even when the program is killed half way.
// `why` says why it failed.
bool writeCopy(const std::string& target, const std::vector<BYTE>& content, std::string& why) {
    std::string missed;
    const std::string partial = temporaryName(HISTORY_FOLDER, "copy");
    OFSTRUCT of;
    OpenedFile copy(OpenFile(partial.c_str(), &of, OF_CREATE | OF_CREATE_NEW | OF_WRITE));
    if (!copy.ok()) {
        why = noted("create");
        return false;
    }
    const UINT size = static_cast<UINT>(content.size());
    const bool good = _lwrite(copy.handle, content.data(), size) == size;
    if (!good) {
        missed = noted("write");
    }
    copy.close();
    if (good && DosRenameNew(partial.c_str(), target.c_str()) < 0) {
        missed = noted("name the copy");
    }
    if (!missed.empty()) {
        DosDelete(partial.c_str());
        why = missed;
        return false;
    }
    return true;
}

// Reads "NNN-YYYYMMDD-HHMMSS[-K].vxo" for this job; false for any other name,
// which pruning leaves alone.
bool parseHistoryName(const char* name, int jobNumber, HistoryCopy& copy) {
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%03d-", jobNumber);
    const std::size_t length = std::strlen(name);
    if (length < 23 || std::strncmp(name, prefix, 4) != 0) {
        return false;
    }
    const char* stamp = name + 4;
    for (int i = 0; i < 15; ++i) {
        const char c = stamp[i];
        if (i == 8 ? c != '-' : (c < '0' || c > '9')) {
            return false;
        }
    }
    const char* rest = stamp + 15;
    int sequence = 1;
    if (*rest == '-') {
        ++rest;
        sequence = 0;
        for (; *rest >= '0' && *rest <= '9'; ++rest) {
            sequence = sequence * 10 + (*rest - '0');
            if (sequence > MAX_SAME_SECOND) {
                return false;
            }
        }
        if (sequence < 2) {
            return false;
        }
    }
    if (!equalsIgnoringCase(rest, ".vxo")) {
        return false;
    }
    copy = {name, std::string(stamp, 15), sequence};
    return true;
}

std::string historyPath(const std::string& name) {
    return std::string(HISTORY_FOLDER) + "\\" + name;
}

// The stamp one second after STAMP (YYYYMMDD-HHMMSS); empty when STAMP is no
// date.
std::string nextSecond(const std::string& stamp) {
    int y = 0;
    unsigned mo = 0, d = 0, h = 0, mi = 0, se = 0;
    if (std::sscanf(stamp.c_str(), "%4d%2u%2u-%2u%2u%2u", &y, &mo, &d, &h, &mi, &se) != 6) {
        return {};
    }
    namespace ch = std::chrono;
    const ch::year_month_day day{ch::year{y}, ch::month{mo}, ch::day{d}};
    if (!day.ok() || h > 23 || mi > 59 || se > 59) {
        return {};
    }
    const auto next = ch::sys_days{day} + ch::hours{h} + ch::minutes{mi} + ch::seconds{se + 1};
    const auto nextDay = ch::floor<ch::days>(next);
    const ch::year_month_day ymd{nextDay};
    const ch::hh_mm_ss time{next - nextDay};
    if (ymd.year() > ch::year{9999}) {
        return {};
    }
    char out[48];
    std::snprintf(out, sizeof out, "%04d%02u%02u-%02d%02d%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return out;
}

// ".history\NNN-YYYYMMDD-HHMMSS[-K].vxo" that sorts as the newest copy: K
// above every copy of that second, and, when the clock is behind the newest
// copy (summer time ended, a clock set right, another PC's on a shared
// folder), that copy's stamp, for pruning would take an older-named copy
// first; the next second once K would pass MAX_SAME_SECOND. Empty when no
// such name is free.
std::string freeHistoryName(int jobNumber, std::time_t now) {
    std::tm local{};
    if (const std::tm* t = std::localtime(&now)) {
        local = *t;
    }
    char clock[24];
    std::strftime(clock, sizeof clock, "%Y%m%d-%H%M%S", &local);
    std::string stamp = clock;
    int k = 1;
    const std::vector<HistoryCopy> copies = jobHistory(jobNumber);
    if (!copies.empty() && copies.back().stamp >= stamp) {
        stamp = copies.back().stamp;
        k = copies.back().sequence + 1;
        if (k > MAX_SAME_SECOND) {
            stamp = nextSecond(stamp);
            k = 1;
        }
    }
    for (; !stamp.empty() && k <= MAX_SAME_SECOND; ++k) {
        char name[64];
        if (k == 1) {
            std::snprintf(name, sizeof name, "%03d-%s.vxo", jobNumber, stamp.c_str());
        } else {
            std::snprintf(name, sizeof name, "%03d-%s-%d.vxo", jobNumber, stamp.c_str(), k);
        }
        if (!exists(historyPath(name))) {
            return historyPath(name);
        }
    }
    return {};
}

} // namespace

void pruneJobHistory(int jobNumber) {
    const std::vector<HistoryCopy> copies = jobHistory(jobNumber);
    const auto depth = static_cast<std::size_t>(HISTORY_DEPTH);
    for (std::size_t i = 0; i + depth < copies.size(); ++i) {
        DosDelete(historyPath(copies[i].name).c_str());
    }
}

bool historyUsable() {
    const unsigned kind = DosEntryKind(HISTORY_FOLDER);
    return kind == DOS_ENTRY_NONE || kind == DOS_ENTRY_FOLDER;
}

std::vector<HistoryCopy> jobHistory(int jobNumber) {
    if (DosEntryKind(HISTORY_FOLDER) != DOS_ENTRY_FOLDER) {
        return {};
    }
    char pattern[32];
    std::snprintf(pattern, sizeof pattern, "%s\\%03d-*.vxo", HISTORY_FOLDER, jobNumber);
    std::vector<HistoryCopy> copies;
    find_t found;
    for (unsigned rc = _dos_findfirst(pattern, _A_NORMAL, &found); rc == 0;
         rc = _dos_findnext(&found)) {
        HistoryCopy copy;
        if (parseHistoryName(found.name, jobNumber, copy)) {
            copies.push_back(std::move(copy));
        }
    }
    std::sort(copies.begin(), copies.end(), [](const HistoryCopy& a, const HistoryCopy& b) {
        return a.stamp != b.stamp ? a.stamp < b.stamp : a.sequence < b.sequence;
    });
    return copies;
}

KeptVersion keepOldVersion(int jobNumber, std::time_t now, const BYTE* replacement, UINT size) {
    if (jobNumber < 1 || jobNumber > 999) {
        return {};
    }
    const auto jobName = jobFileName(jobNumber);
    const unsigned kind = DosEntryKind(jobName.data());
    if ((kind & ~DOS_ENTRY_LINK) != DOS_ENTRY_FILE) {
        return {};
    }
    std::vector<BYTE> head;
    if (!readHead(jobName.data(), head)) {
        return {{}, noted("read")};
    }
    // An empty file holds no job: nothing worth keeping.
    if (head.empty()) {
        return {};
    }
    const bool larger = head.size() > static_cast<std::size_t>(JOB_FILE_LIMIT);
    if (replacement != nullptr && !larger && head.size() == size &&
        std::memcmp(head.data(), replacement, size) == 0) {
        return {}; // the same job again: the history keeps changes only
    }
    // Fails harmlessly when it is there already; a file or a link in its
    // place is no folder, and nothing is kept.
    if (_mkdir(HISTORY_FOLDER) != 0) {
        const std::string unmade = noted("make");
        if (DosEntryKind(HISTORY_FOLDER) == DOS_ENTRY_NONE) {
            return {{}, unmade};
        }
    }
    if (const unsigned history = DosEntryKind(HISTORY_FOLDER); history != DOS_ENTRY_FOLDER) {
        platform::host::noteFileError(ENOTDIR, HISTORY_FOLDER);
        const std::string& path = platform::host::lastFileError().path;
        return {{},
                path + ((history & DOS_ENTRY_LINK) != 0
                            ? " is a symbolic link: copies are kept only in a folder of its own"
                            : " is not a folder")};
    }
    std::string missed = "no name is free for a copy (" + std::to_string(MAX_SAME_SECOND) +
                         " copies within a second)";
    for (int attempt = 0; attempt < NAME_TRIES; ++attempt) {
        const std::string target = freeHistoryName(jobNumber, now);
        if (target.empty()) {
            return {{}, missed};
        }
        if (DosLink(jobName.data(), target.c_str()) == 0) {
            return {target, {}};
        }
        const std::string unlinked = noted("link");
        if (!exists(target)) {
            // No hard link here (a linked job file, a file system without
            // them): a copy, of a job only.
            if (larger) {
                return {{},
                        "it is larger than a job, so it is kept only by a second name: " +
                            unlinked};
            }
            if (writeCopy(target, head, missed)) {
                return {target, {}};
            }
            if (!exists(target)) {
                return {{}, missed};
            }
        }
        missed = "other programs took each name tried for a copy";
    }
    return {{}, missed};
}

void keepJobHistory(int jobNumber, std::time_t now, const BYTE* replacement, UINT size) {
    if (!keepOldVersion(jobNumber, now, replacement, size).name.empty()) {
        pruneJobHistory(jobNumber);
    }
}

void keepJobHistory(int jobNumber, const BYTE* replacement, UINT size) {
    keepJobHistory(jobNumber, std::time(nullptr), replacement, size);
}

} // namespace vx::jobstore
