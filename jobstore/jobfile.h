// Writing a job file so that a stored job is never lost: the new content goes
// to a hidden temporary file in the job folder, is flushed to the disk and
// then renamed over the job file in one step.
#pragma once

#include <array>
#include <ctime>
#include <string>

#include "win/types.h"

namespace vx::jobstore {

inline constexpr const char* JOB_TEMP_SUFFIX = ".tmp";
// The lock file of a job folder: byte N is the lock of job N's save.
inline constexpr const char* JOB_LOCK_FILE = ".jobs.lock";

// "%03d.vxo" for the number.
std::array<char, 16> jobFileName(int jobNumber);
// How the job store reads names: ASCII digits, letters folded as DOS folds them.
bool isDigit(char c);
bool equalsIgnoringCase(const char* a, const char* b);
// A fresh temporary name for the job file, ".NNN.vxo.TAG.tmp", TAG the
// writer's tag (see DosWriterTag): hidden, so no folder search lists it, and
// used by no other writer on the folder.
std::string jobTempName(int jobNumber);
// A fresh temporary name for a file `base` in the given folder ("" for the
// current one): "FOLDER\.BASE.TAG.tmp".
std::string temporaryName(const std::string& folder, const char* base);

// The writer's tag of one of the program's temporary names (as above); true
// for those names, and for the tagless ones of earlier versions
// (".NNN.vxo.tmp", ".copy.tmp"), whose tag is empty.
bool temporaryWriter(const std::string& name, std::string& tag);
// Removes what writers that are gone left in the current folder and its
// history: the program's temporary files whose writer is known to be gone
// (this host, no such process), and the tagless ones. Another running
// writer's files, also those of another host, stay. Run on entering a
// folder, it also says once in the log when saves there cannot be locked.
void removeLeftovers();

// The title fix-up of a save: a zero behind the title, then the job number
// in three digits over the title's first three characters. The zero goes
// first: a title shorter than three characters has digits where the zero was
// (intended). The buffer holds at least title length + 2 bytes, and 4.
void fixUpTitle(BYTE* job, int jobNumber);

// What a save may do to what is under the job's name.
enum class Replace {
    Allowed, // the stored job is replaced
    Never,   // the save fails when anything is there, even if it came a moment ago
};

// Why a step of a save went wrong: what was being done, the host's error and
// the host path it met.
struct FileFault {
    const char* action = nullptr; // "create", "write", "flush", "replace" ...; none: no fault
    int code = 0;                 // errno
    std::string path;
    explicit operator bool() const { return action != nullptr; }
    // "cannot write /srv/jobs/.005.vxo.7-1@pc.tmp: No space left on device"
    std::string text() const;
};

struct SaveOptions {
    Replace replace = Replace::Allowed;
    bool keepHistory = false; // the stored version goes to .history first
    std::time_t stamp = 0;    // the history copy's time; 0 for now
};

enum class SaveOutcome {
    Stored,
    Busy, // another program is saving this number: nothing done, try again
    Failed,
};
struct SaveResult {
    SaveOutcome outcome = SaveOutcome::Failed;
    // Why it failed; with a stored job, what may not last (the job folder
    // could not be flushed).
    FileFault fault;
    // With a stored job: why the version it replaced is not in the history
    // ("cannot write ...: No space left on device"); empty when it is, or
    // when nothing was due.
    std::string historyMissed;
    explicit operator bool() const { return outcome == SaveOutcome::Stored; }
};

// Replaces (or creates) the job file of the number in the current folder with
// the bytes. The save of a number holds its lock in the folder's lock file
// from its look at what is there to its rename, so that saves of one number
// by programs sharing the folder go one after the other and each replaced
// version reaches the history. A job file that the user may not write, and
// anything under the name that is not a regular file (a folder, a device, a
// named pipe, a link to nothing), is left alone and the save fails. A
// replaced job keeps its mode and, where the user may set it, its group
// (where the file system keeps them). On
// any failure nothing has changed: the job file, the history and its
// pruning are as they were, and the temporary file is gone.
SaveResult writeJobFile(int jobNumber, const BYTE* data, UINT size,
                        const SaveOptions& options = {});

} // namespace vx::jobstore
