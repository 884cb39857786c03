// DOS file services: drives, the current folder, directory search. The DOS
// drives and paths are mapped onto the host by the Vessaro home.
#pragma once

#include "win/types.h"

// Drives: 1 is A:, 2 is B:, and so on. _chdrive gives 0 on success and -1
// for a drive that does not exist, leaving the current drive unchanged.
int _chdrive(int drive);
int _getdrive();
// Whether the drive letter names an existing drive.
BOOL DosDriveExists(int drive);

// Changes the current folder of the drive the path names (the current drive
// when it names none); the current drive itself stays, as in DOS. 0 on
// success, -1 on failure (no such folder), leaving everything as it was.
int _chdir(const char* path);
// The current folder in DOS form, e.g. C:\VESSAROS; nullptr when it does not
// fit the buffer.
char* _getcwd(char* buffer, int size);
// Creates a folder; 0 on success, -1 on failure.
int _mkdir(const char* path);
// Renames (replacing an existing target) and deletes files; 0 on success,
// -1 on failure. A rename flushes the folder it renamed into; when that
// flush fails, the rename is done all the same and gives
// DOS_RENAMED_NOT_FLUSHED: it may not last a power cut.
constexpr int DOS_RENAMED_NOT_FLUSHED = 1;
int DosRename(const char* oldName, const char* newName);
int DosDelete(const char* name);
// As DosRename, but fails when anything exists under newName, also when
// another process makes it at the same moment.
int DosRenameNew(const char* oldName, const char* newName);
// A second name for a regular file that is no symbolic link (a hard link);
// fails when newName exists, and where the file system has no hard links.
// The folder is not flushed.
int DosLink(const char* existing, const char* newName);

// 0 when the existing file would open for writing as it is (modes, ACLs, a
// read-only mount, a server's rules), -1 when not. Nothing is changed.
int DosMayWrite(const char* name);
// Gives `file` the permission bits of `model`, and its group where the user
// may set it (a group the user is not in is passed over); 0 on success.
int DosCopyAccess(const char* model, const char* file);

// Locks between programs on a shared folder, also on other hosts where the
// file system carries them (NFS): one byte of a lock file per lock, taken
// without waiting. The lock file is made when missing.
constexpr int DOS_LOCK_TAKEN = 0;
constexpr int DOS_LOCK_BUSY = 1;        // another holds it: try again later
constexpr int DOS_LOCK_UNSUPPORTED = 2; // the file system takes no locks
constexpr int DOS_LOCK_FAILED = 3;      // the lock file cannot be opened
using HDOSLOCK = int;
// *lock is set (nonzero) only when the lock is taken.
int DosTryLock(const char* lockFile, long offset, HDOSLOCK* lock);
void DosUnlock(HDOSLOCK lock);

// What a name is: the kind with links followed, plus DOS_ENTRY_LINK when the
// name itself is a symbolic link.
constexpr unsigned DOS_ENTRY_NONE = 0;   // nothing under the name
constexpr unsigned DOS_ENTRY_FILE = 1;   // a regular file
constexpr unsigned DOS_ENTRY_FOLDER = 2; // a folder
constexpr unsigned DOS_ENTRY_OTHER = 3;  // a device, a named pipe, a socket, a link to nothing
constexpr unsigned DOS_ENTRY_LINK = 0x10;
unsigned DosEntryKind(const char* name);

// Writers sharing a folder, also from other hosts, tell their temporary
// files apart by a tag in the name: "PID-N@HOST", N counting the calls of
// this process. The buffer takes at least DOS_WRITER_TAG_SIZE bytes.
constexpr int DOS_WRITER_TAG_SIZE = 96;
void DosWriterTag(char* buffer, int size);
// TRUE only when the writer of the tag is known to be gone: it ran on this
// host and no process has its number any more, or it is this process (whose
// writes are over whenever it can ask). A tag of another host, or one that
// does not parse, is never known to be gone.
BOOL DosWriterGone(const char* tag);

// The file services of this header and of kernel.h note the cause of every
// failure in host/file_error.h.

// Directory search.
constexpr unsigned _A_NORMAL = 0x00;
constexpr unsigned _A_RDONLY = 0x01;
constexpr unsigned _A_HIDDEN = 0x02;
constexpr unsigned _A_SYSTEM = 0x04;
constexpr unsigned _A_SUBDIR = 0x10;
constexpr unsigned _A_ARCH = 0x20;
// With _A_SUBDIR: folders only, no files (this platform's own; a large
// folder's files then cost the search nothing).
constexpr unsigned DOS_A_FOLDERS_ONLY = 0x8000;

struct find_t {
    int handle = 0; // the platform's search state; 0 when none is open
    unsigned char attrib = 0;
    unsigned wr_time = 0;
    unsigned wr_date = 0;
    long size = 0;
    char name[256] = {};
};
// '*' matches any run of characters (dots included, as a Linux user expects
// of folder names such as 2024.03) and '?' any one character, both without
// regard to case. Hidden entries (names beginning with '.') are returned only
// with _A_HIDDEN in the mask, "." and ".." never. With _A_SUBDIR in the mask
// folders are returned as well as ordinary files; without it ordinary files
// only.
// Entries come sorted by name (case folded first), so lists are stable.
// A search with _A_SUBDIR lists names: it gives name and attrib only (size,
// wr_time and wr_date 0), so that a folder of many files stays quick to list.
// 0 when an entry was found, nonzero at the end (the search is then closed).
unsigned _dos_findfirst(const char* pattern, unsigned attributes, find_t* found);
// A mark of what the current folder held when last searched: while the mark
// stays the same, nothing in the folder changed (no name, no file's contents
// or attributes), nor on the way to it. 0 when that is not known: the folder
// was not the last searched, or its file system does not report every
// writer's changes (network shares, FUSE, overlays), where a search reads it.
DWORD DosFolderMark();
unsigned _dos_findnext(find_t* found);
// Ends a search early.
void _dos_findclose(find_t* found);
