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
