// The job files of the job folder (the current folder) and the in-memory list
// of the lines the main window shows and the printout prints.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "win/types.h"

namespace vx::jobstore {

inline constexpr BYTE FOLDER_NUMBER = 254;
inline constexpr const char* JOB_EXTENSION = ".vxo";
inline constexpr const char* JOB_NAME_FORMAT = "%03d%s"; // number, extension
// The most a job file holds: the buffer a job crosses the line in. A larger
// file is listed, but never sent: it could only go out cut short.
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
    // file that the plotter's recall of the number sends and its save
    // replaces, so that the save replaces this line. A name that only begins
    // with the digits (0012.vxo, 300.vxo) is listed and found by a search,
    // but a recall and a save act on the number's own name.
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
    // The folder last said to take no locks, so that it is said once.
    std::string unlockedFolder;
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

// What a file found by "*.vxo" makes in the list: the one place that says
// which files are lines, under which number, with which text.
struct JobLine {
    BYTE number = 0;
    bool named = false; // as JobEntry::named
    BYTE length = 0;
    char text[256] = {}; // the title, `length` bytes
    LONG size = 0;       // of the file, as it was read
};
// The line of a job file of the current folder; false when it makes none:
// its name does not begin with three digits, it is a case twin that its DOS
// name does not reach, or it cannot be read or holds no whole title.
bool jobLine(const char* name, JobLine& line);
// The job pass of a rebuild: every job file of the current folder that makes
// a line, in the order of the folder search.
void forEachJobLine(const std::function<void(const char* name, const JobLine& line)>& visit);
// Whether a job file of these bytes makes a line: it holds a whole title.
bool listable(const BYTE* data, UINT size);
// Whether a recall of the line's number sends this file: it is the number's
// own file and no larger than a job.
bool recallable(const JobLine& line);

// Frees the list; the folder label stays.
void clear();
// The list freed and every field as at start: no folder label either.
void reset();
WORD rebuild();
void addEntry(const char* name, EntryKind kind);
HGLOBAL findByNumber(int number);
void removeByNumber(int number);
WORD updateNextFree();
// The line of the file named after the number, or 0: the line a save of the
// number replaces.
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
