// The job files of the job folder (the current folder) and the in-memory list
// of the lines the main window shows and the printout prints.
#pragma once

#include <cstdint>

#include "win/types.h"

namespace vx::jobstore {

inline constexpr BYTE FOLDER_NUMBER = 254;
inline constexpr const char* JOB_EXTENSION = ".vxo";
inline constexpr const char* JOB_NAME_FORMAT = "%03d%s"; // number, extension
// The most a job file holds: the buffer a job crosses the line in. A larger
// file is no job: it is never listed nor sent.
inline constexpr int JOB_FILE_LIMIT = 5128;
// The most lines the list holds.
inline constexpr int MAX_LINES = 32767;

// One line of the list, in a movable global block of length + 5 bytes or
// more. `length` is immediately followed by `text`: the search reply sends
// these length + 1 bytes as they lie in the block.
struct JobEntry {
    HGLOBAL next; // 0 at the end
    BYTE number;
    // 1 when the file is named after its number (NNN.vxo in any case): the
    // one file the plotter's search, recall and save of that number act on.
    // A name that only begins with the digits (0012.vxo) is listed but not
    // served.
    BYTE named;
    BYTE length;
    char text[]; // length bytes and a terminating zero
};

struct JobListState {
    HGLOBAL head = 0;
    std::int16_t lineCount = 0;
    std::int16_t longestLine = 0; // largest length + 2 since the last clear
    WORD nextFree = 1;            // the lowest number from 1 that no listed job holds
    // The last entry, so that appending (every folder line of a rebuild)
    // does not walk the whole list. 0 when not known.
    HGLOBAL tail = 0;
    // Shown on every folder line; the program's string, not owned.
    const char* folderLabel = nullptr;
    // What the last rebuild read: the folder's mark (0: to be read again),
    // the count of edits and the label then. `edits` counts every change of
    // the list made outside a reading of the folder.
    DWORD builtMark = 0;
    unsigned edits = 0;
    unsigned builtEdits = 0;
    const char* builtLabel = nullptr;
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
// The line of the file named after the number, or 0: what the plotter's
// search and recall of the number find.
HGLOBAL findJob(int number);
// Removes that line, if there is one.
void removeJob(int number);
// A number for a save without one: the lowest from nextFree on that neither
// a listed job nor anything on the disk under its name holds, so that such a
// save never replaces anything. Above 255 when none is free.
int freeJobNumber();
// Whether a save of the number can be listed once written: the list has room,
// or the number's line is there to be replaced.
bool roomFor(int number);

} // namespace vx::jobstore
