// Kernel services: profile files, files, memory handles.
#pragma once

#include "win/types.h"

// Profiles. A bare file name is looked up in the Windows directory of the
// Vessaro home. Section and key names are matched without regard to case.
// With key == nullptr the buffer receives every key name of the section, each
// ending in a zero byte, the list ending in an extra zero byte. Returns the
// number of characters copied, not counting the final zero.
int GetPrivateProfileString(const char* section, const char* key, const char* defaultValue,
                            char* buffer, int size, const char* fileName);
// The same on win.ini.
int GetProfileString(const char* section, const char* key, const char* defaultValue, char* buffer,
                     int size);

// Files. Names are DOS paths, relative to the current folder unless absolute.
// OpenFile opens regular files only: a folder, a device or a named pipe (also
// behind a link) is refused with access denied, and never waited on.
struct OFSTRUCT {
    BYTE cBytes = sizeof(OFSTRUCT);
    BYTE fFixedDisk = 1;
    WORD nErrCode = 0;
    char szPathName[128] = {}; // the classic size, so that cBytes holds sizeof
};
HFILE OpenFile(const char* fileName, OFSTRUCT* of, UINT style);
// Both give the count moved, or (UINT)-1 (HFILE_ERROR) on failure.
UINT _lread(HFILE file, void* buffer, UINT count);
UINT _lwrite(HFILE file, const void* buffer, UINT count);
HFILE _lclose(HFILE file);
// Flushes a file's data to the disk; 0 on success.
int _lcommit(HFILE file);
// Moves the file position (origin 0 the start, 1 the current position, 2 the
// end); the new position, or HFILE_ERROR.
LONG _llseek(HFILE file, LONG offset, int origin);

// A folder held open for a run of opens in it, so that its path is resolved
// once and every name opens in the folder that was resolved, even when the
// path comes to name another folder meanwhile. 0 when the path names no
// folder. Handles are numbered afresh and never reused.
using HDOSFOLDER = int;
HDOSFOLDER DosOpenFolder(const char* path);
void DosCloseFolder(HDOSFOLDER folder);
// Opens a file of the folder for reading, as OpenFile with OF_READ does, by
// one name spelled as on disk (no case twins are looked for): a path, "."
// or ".." is refused with path not found, a stale folder with invalid
// handle. A link is followed only once what it leads to is seen to be a
// regular file. *size (when given) is the file's size as opened, at most
// 0x7FFFFFFF.
HFILE DosOpenInFolder(HDOSFOLDER folder, const char* name, OFSTRUCT* of, LONG* size);

// Global memory: movable blocks behind handles. A freed handle is stale: a
// later lock gives nullptr and never reaches freed memory.
HGLOBAL GlobalAlloc(UINT flags, DWORD size);
void* GlobalLock(HGLOBAL mem);
BOOL GlobalUnlock(HGLOBAL mem);
// 0 on success, the handle itself on failure.
HGLOBAL GlobalFree(HGLOBAL mem);
DWORD GlobalSize(HGLOBAL mem);

// Local memory. With LMEM_FIXED the handle is also usable through LocalLock.
HLOCAL LocalAlloc(UINT flags, UINT size);
void* LocalLock(HLOCAL mem);
BOOL LocalUnlock(HLOCAL mem);
HLOCAL LocalFree(HLOCAL mem);

// Steps to the next character of a text (single-byte characters here).
const char* AnsiNext(const char* p);
char* AnsiNext(char* p);
