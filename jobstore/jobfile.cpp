#include "jobstore/jobfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/file_error.h"
#include "host/log.h"
#include "jobstore/history.h"
#include "jobstore/joblist.h"
#include "win/dos.h"
#include "win/kernel.h"

namespace vx::jobstore {

namespace {

// Must equal the base the history passes to temporaryName, or its leftovers are not recognised.
constexpr const char* COPY_BASE = "copy";

// "NNN.vxo" or the history's "copy": the bases the program writes under.
bool knownBase(const std::string& base) {
    return base == COPY_BASE || (base.size() == 7 && isDigit(base[0]) && isDigit(base[1]) &&
                                 isDigit(base[2]) && base.compare(3, 4, JOB_EXTENSION) == 0);
}

// The program's temporary files among the hidden names of a folder.
void removeLeftoversIn(const std::string& folder) {
    const std::string pattern = (folder.empty() ? "" : folder + "\\") + ".*" + JOB_TEMP_SUFFIX;
    std::vector<std::string> gone;
    find_t found;
    for (unsigned rc = _dos_findfirst(pattern.c_str(), _A_NORMAL | _A_HIDDEN, &found); rc == 0;
         rc = _dos_findnext(&found)) {
        std::string tag;
        if (temporaryWriter(found.name, tag) && (tag.empty() || DosWriterGone(tag.c_str()))) {
            gone.push_back(found.name);
        }
    }
    // Deleting waits until the search is over, so the folder does not change under it.
    for (const std::string& name : gone) {
        DosDelete((folder.empty() ? name : folder + "\\" + name).c_str());
    }
}

// The fault of the step that failed, from what the file service noted.
FileFault faultOf(const char* action) {
    const platform::host::FileError& error = platform::host::lastFileError();
    return FileFault{action, error.code, error.path};
}

FileFault faultOf(const char* action, int code, const char* name) {
    platform::host::noteFileError(code, name);
    return faultOf(action);
}

// Holds a number's lock while it lives; when the folder takes no locks the
// save goes on without one, as it always did (removeLeftovers says so).
class SaveLock {
  public:
    explicit SaveLock(int jobNumber) { rc_ = DosTryLock(JOB_LOCK_FILE, jobNumber & 0xFF, &lock_); }
    ~SaveLock() {
        if (lock_ != 0) {
            DosUnlock(lock_);
        }
    }
    SaveLock(const SaveLock&) = delete;
    SaveLock& operator=(const SaveLock&) = delete;
    bool busy() const { return rc_ == DOS_LOCK_BUSY; }

  private:
    HDOSLOCK lock_ = 0;
    int rc_ = DOS_LOCK_FAILED;
};

// Says once per folder that its saves cannot be locked: a file system
// without byte-range locks, or a lock file this user cannot open.
void checkLocks() {
    HDOSLOCK lock = 0;
    const int rc = DosTryLock(JOB_LOCK_FILE, 0, &lock);
    if (rc == DOS_LOCK_TAKEN) {
        DosUnlock(lock);
        return;
    }
    const platform::host::FileError error = platform::host::lastFileError();
    // A folder that takes no new file takes no saves either; those say why.
    // A lock file there that this user may not open is worth a word.
    const bool lockFileThere = DosEntryKind(JOB_LOCK_FILE) != DOS_ENTRY_NONE;
    const bool noSaves = error.code == EROFS || error.code == ENOSPC || error.code == ENOENT ||
                         (error.code == EACCES && !lockFileThere);
    if (rc == DOS_LOCK_BUSY || (rc == DOS_LOCK_FAILED && noSaves)) {
        return;
    }
    char folder[260] = {};
    _getcwd(folder, sizeof folder);
    if (JobList.unlockedFolder == folder) {
        return;
    }
    JobList.unlockedFolder = folder;
    platform::log::write(platform::log::Level::Warn,
                         "saves in %s are not locked against other programs on the folder: "
                         "%s: %s; two saves of one job at the same moment can lose one",
                         folder, error.path.c_str(), std::strerror(error.code));
}

} // namespace

std::string FileFault::text() const {
    if (action == nullptr) {
        return {};
    }
    return std::string("cannot ") + action + " " + path + ": " + std::strerror(code);
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool equalsIgnoringCase(const char* a, const char* b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (lower(*a) != lower(*b)) {
            return false;
        }
    }
    // At least one string has ended here; they are equal only if both have.
    return *a == *b;
}

std::array<char, 16> jobFileName(int jobNumber) {
    std::array<char, 16> name{};
    std::snprintf(name.data(), name.size(), JOB_NAME_FORMAT, jobNumber & 0xFF, JOB_EXTENSION);
    return name;
}

std::string temporaryName(const std::string& folder, const char* base) {
    char tag[DOS_WRITER_TAG_SIZE];
    DosWriterTag(tag, sizeof tag);
    return (folder.empty() ? "" : folder + "\\") + "." + base + "." + tag + JOB_TEMP_SUFFIX;
}

std::string jobTempName(int jobNumber) {
    return temporaryName("", jobFileName(jobNumber).data());
}

bool temporaryWriter(const std::string& name, std::string& tag) {
    const std::size_t suffix = std::strlen(JOB_TEMP_SUFFIX);
    if (name.size() < 2 + suffix || name[0] != '.' ||
        name.compare(name.size() - suffix, suffix, JOB_TEMP_SUFFIX) != 0) {
        return false;
    }
    const std::string middle = name.substr(1, name.size() - 1 - suffix);
    tag.clear();
    if (knownBase(middle)) {
        return true;
    }
    // BASE.PID-N@HOST: the tag begins at the dot before the process number.
    const std::size_t at = middle.find('@');
    if (at == std::string::npos) {
        return false;
    }
    // Walks back from the '@': in "007.vxo.12-3@pc" it passes 3, '-', 12 and '.', which leaves the
    // base "007.vxo" and the tag "12-3@pc".
    std::size_t i = at;
    const auto digitsBack = [&] {
        const std::size_t end = i;
        while (i > 0 && isDigit(middle[i - 1])) {
            --i;
        }
        return i < end;
    };
    if (!digitsBack() || i == 0 || middle[i - 1] != '-') {
        return false;
    }
    --i;
    if (!digitsBack() || i == 0 || middle[i - 1] != '.') {
        return false;
    }
    if (!knownBase(middle.substr(0, i - 1))) {
        return false;
    }
    tag = middle.substr(i);
    return true;
}

void removeLeftovers() {
    checkLocks();
    removeLeftoversIn("");
    if (historyUsable()) {
        removeLeftoversIn(HISTORY_FOLDER);
    }
}

void fixUpTitle(BYTE* job, int jobNumber) {
    job[1 + job[0]] = 0;
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03d", jobNumber);
    std::memcpy(job + 1, digits, 3);
}

SaveResult writeJobFile(int jobNumber, const BYTE* data, UINT size, const SaveOptions& options) {
    const SaveLock lock(jobNumber);
    if (lock.busy()) {
        return {SaveOutcome::Busy, faultOf("lock"), {}};
    }
    const auto name = jobFileName(jobNumber);
    const unsigned there = DosEntryKind(name.data()) & ~DOS_ENTRY_LINK;
    if (there == DOS_ENTRY_FOLDER || there == DOS_ENTRY_OTHER ||
        (options.replace == Replace::Never && there != DOS_ENTRY_NONE)) {
        const int code = there == DOS_ENTRY_FOLDER  ? EISDIR
                         : there == DOS_ENTRY_OTHER ? EACCES
                                                    : EEXIST;
        return {SaveOutcome::Failed, faultOf("replace", code, name.data()), {}};
    }
    // The rename would go round the file's own permission: the save meets it
    // as an open for writing would.
    if (there == DOS_ENTRY_FILE && DosMayWrite(name.data()) != 0) {
        return {SaveOutcome::Failed, faultOf("write"), {}};
    }
    const std::string temp = jobTempName(jobNumber);
    OFSTRUCT of;
    const HFILE file = OpenFile(temp.c_str(), &of, OF_CREATE | OF_CREATE_NEW | OF_WRITE);
    if (file == HFILE_ERROR) {
        return {SaveOutcome::Failed, faultOf("create"), {}};
    }
    SaveResult result{SaveOutcome::Failed, {}, {}};
    if (size != 0 && _lwrite(file, data, size) != size) {
        result.fault = faultOf("write");
    } else if (_lcommit(file) != 0) {
        result.fault = faultOf("flush");
    }
    if (_lclose(file) == HFILE_ERROR && !result.fault) {
        result.fault = faultOf("write");
    }
    // Where the file system keeps no modes (FAT, some shares) there is none
    // to keep: the save goes on.
    if (!result.fault && there == DOS_ENTRY_FILE) {
        DosCopyAccess(name.data(), temp.c_str());
    }
    if (result.fault) {
        DosDelete(temp.c_str());
        return result;
    }
    KeptVersion kept;
    if (options.keepHistory && there == DOS_ENTRY_FILE) {
        kept = keepOldVersion(jobNumber, options.stamp != 0 ? options.stamp : std::time(nullptr),
                              data, size);
    }
    const int renamed = options.replace == Replace::Never ? DosRenameNew(temp.c_str(), name.data())
                                                          : DosRename(temp.c_str(), name.data());
    if (renamed < 0) {
        result.fault = faultOf("replace");
        DosDelete(temp.c_str());
        // The copy was for a replacement that did not happen.
        if (!kept.name.empty()) {
            DosDelete(kept.name.c_str());
        }
        return result;
    }
    if (renamed == DOS_RENAMED_NOT_FLUSHED) {
        result.fault = faultOf("flush the job folder");
    }
    if (!kept.name.empty()) {
        pruneJobHistory(jobNumber);
    }
    result.historyMissed = kept.missed;
    result.outcome = SaveOutcome::Stored;
    return result;
}

} // namespace vx::jobstore
