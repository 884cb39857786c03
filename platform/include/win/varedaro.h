// The maker's utility library, reached by ordinal only.
#pragma once

#include "win/types.h"

// Gives the entry point behind an ordinal of the library, or nullptr.
FARPROC VaredaroProcAddress(int ordinal);

// Ordinal 8: the folder chooser. Arguments: owner window, option word, a
// 16-byte name buffer, a 128-byte path buffer. Nonzero when a folder was
// chosen; it is then the current drive and folder.
using VaredaroChooseFolder = WORD (*)(HWND owner, WORD options, char* name, char* path);
// Ordinal 9: the folder creator. Nonzero when a folder was created inside
// the current folder.
using VaredaroCreateFolder = WORD (*)(HWND owner, char* name, char* path);

constexpr int VAREDARO_CHOOSE_FOLDER = 8;
constexpr int VAREDARO_CREATE_FOLDER = 9;

// Option bits of the folder chooser. Bits not named here are ignored.
constexpr WORD VAREDARO_OFFER_DRIVES = 0x8000; // the user may pick another drive
constexpr WORD VAREDARO_WALK_UP = 0x4000;      // ".." may leave the folder the dialog opened on
constexpr WORD VAREDARO_ENTER_CHOSEN = 0x0010; // the chosen folder becomes current
// Without VAREDARO_ENTER_CHOSEN the buffers are filled and nothing changes.

// Both dialogs are modal on their owner and run the application's own loop,
// so its timers keep firing. Their texts come from the string table of the
// owner's instance:
//   9004 a name with a wildcard ('*' or '?'), which would name several folders;
//   9005 a folder or file of that name exists already;
//   9006 the folder cannot be made: an empty name, ".", "..", a name beginning
//        with "." (never listed), one with '\', '/' or ':' (it would leave the
//        current folder), or the file system refuses it.
// After such a message the creator stays open for another name.
// The name buffer receives the folder's name (at most 15 characters; "" for
// a drive's root), the path buffer its full DOS path (at most 127).
