// Writing a job file so that a stored job is never lost: the new content goes
// to a hidden temporary file in the job folder, is flushed to the disk and
// then renamed over the job file in one step.
#pragma once

#include <array>
#include <string>

#include "win/types.h"

namespace vx::jobstore {

inline constexpr const char* JOB_TEMP_SUFFIX = ".tmp";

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
// writer's files, also those of another host, stay.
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

// Runs once the new content is safely on the disk, just before it takes the
// job file's place, with a job file there to be replaced.
using BeforeReplace = void (*)(int jobNumber, const BYTE* data, UINT size);

// Replaces (or creates) the job file of the number in the current folder with
// the bytes. Anything under the name that is not a regular file (a folder, a
// device, a named pipe, a link to nothing) is left alone and the save fails.
// On any failure the job file is as it was, the temporary file is gone, and
// false is given.
bool writeJobFile(int jobNumber, const BYTE* data, UINT size, BeforeReplace beforeReplace = nullptr,
                  Replace replace = Replace::Allowed);

} // namespace vx::jobstore
