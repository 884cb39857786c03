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
// Renames (replacing an existing target) and deletes files; 0 on success.
int DosRename(const char* oldName, const char* newName);
int DosDelete(const char* name);

// Directory search.
constexpr unsigned _A_NORMAL = 0x00;
constexpr unsigned _A_RDONLY = 0x01;
constexpr unsigned _A_HIDDEN = 0x02;
constexpr unsigned _A_SYSTEM = 0x04;
constexpr unsigned _A_SUBDIR = 0x10;
constexpr unsigned _A_ARCH = 0x20;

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
// regard to case. Hidden entries (names beginning with '.') are never
// returned. With _A_SUBDIR in the mask folders
// are returned as well as ordinary files; without it ordinary files only.
// Entries come sorted by name (case folded first), so lists are stable.
// A search with _A_SUBDIR lists names: it gives name and attrib only (size,
// wr_time and wr_date 0), so that a folder of many files stays quick to list.
// 0 when an entry was found, nonzero at the end (the search is then closed).
unsigned _dos_findfirst(const char* pattern, unsigned attributes, find_t* found);
unsigned _dos_findnext(find_t* found);
// Ends a search early.
void _dos_findclose(find_t* found);
