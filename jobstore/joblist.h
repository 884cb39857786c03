// The job files of the job folder (the current folder) and the in-memory list
// of the lines the main window shows and the printout prints.
#pragma once

#include <cstdint>

#include "win/types.h"

namespace vx::jobstore {

inline constexpr BYTE FOLDER_NUMBER = 254;
inline constexpr const char* JOB_EXTENSION = ".vxo";
inline constexpr const char* JOB_NAME_FORMAT = "%03d%s"; // number, extension

// One line of the list, in a movable global block of length + 5 bytes or
// more. `length` is immediately followed by `text`: the search reply sends
// these length + 1 bytes as they lie in the block.
struct JobEntry {
    HGLOBAL next; // 0 at the end
    BYTE number;
    BYTE length;
    char text[]; // length bytes and a terminating zero
};

struct JobListState {
    HGLOBAL head = 0;
    std::int16_t lineCount = 0;
    std::int16_t longestLine = 0; // largest length + 2 since the last clear
    WORD nextFree = 1;            // the lowest number without a job
    // The last entry, so that appending (every folder line of a rebuild)
    // does not walk the whole list. 0 when not known.
    HGLOBAL tail = 0;
    // Shown on every folder line; the program's string, not owned.
    const char* folderLabel = nullptr;
};
extern JobListState JobList;

enum class EntryKind { JobFile, Folder };

// Frees the list; the folder label stays.
void clear();
// The list freed and every field as at start: no folder label either.
void reset();
WORD rebuild();
void addEntry(const char* name, EntryKind kind);
HGLOBAL findByNumber(int number);
void removeByNumber(int number);
WORD updateNextFree();

} // namespace vx::jobstore
