// Hooks for the tests of the folder dialogs. Not used by the program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "win/types.h"

namespace varedaro::test {

// Drive the open folder dialog as the user would, through its widgets. Each
// gives false when no folder dialog is open or the action is not possible.
// A test reaches the dialog from the modal hook of testing/testing.h.

// The dialog that is open (its window handle), or 0.
HWND openDialog();
// The chooser: the drives it offers ("C:", "D:", ...), the folder it shows,
// and the entries of its list (".." first where it may go up).
std::vector<std::string> drives();
std::string shownFolder();
std::vector<std::string> folderEntries();
bool chooseDrive(char letter);
// Opens an entry of the list (a sub-folder, or ".." to go up).
bool openEntry(std::string_view name);
// The creator: replaces the text of its name field, typed key by key.
bool typeName(std::string_view name);
bool pressOk();
bool pressCancel();

} // namespace varedaro::test
