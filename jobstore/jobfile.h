// Writing a job file so that a stored job is never lost: the new content goes
// to a hidden temporary file in the job folder, is flushed to the disk and
// then renamed over the job file in one step.
#pragma once

#include <array>

#include "win/types.h"

namespace vx::jobstore {

inline constexpr const char* JOB_TEMP_SUFFIX = ".tmp";

// "%03d.vxo" for the number.
std::array<char, 16> jobFileName(int jobNumber);
// ".%03d.vxo.tmp": hidden, so no folder search ever lists it.
std::array<char, 24> jobTempName(int jobNumber);

// The title fix-up of a save: a zero behind the title, then the job number
// in three digits over the title's first three characters. The zero goes
// first: a title shorter than three characters has digits where the zero was
// (intended). The buffer holds at least title length + 2 bytes, and 4.
void fixUpTitle(BYTE* job, int jobNumber);

// Replaces (or creates) the job file of the number in the current folder with
// the bytes. beforeReplace, when given, runs once the new content is safely on
// the disk, just before it takes the job file's place. On any failure the job
// file is as it was, the temporary file is gone, and false is given.
bool writeJobFile(int jobNumber, const BYTE* data, UINT size,
                  void (*beforeReplace)(int jobNumber) = nullptr);

} // namespace vx::jobstore
