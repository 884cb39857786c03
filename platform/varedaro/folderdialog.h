// What the two folder dialogs share: the dialog frame with OK and Cancel,
// its modal run on the application's own loop, and the one dialog that is
// open, which the test hooks drive.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <functional>
#include <string>

#include "win/types.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;

namespace varedaro {

// Escape, the close box and done() only report the end: the dialog stays on
// the screen until its modal run takes it away, which hands the activation
// back to the owner. A QDialog that hid itself would leave the focus to
// nobody.
class FolderDialogWindow final : public QDialog {
  public:
    std::function<void(int result)> ended;
    void done(int result) override {
        if (ended) {
            ended(result);
        }
    }
};

struct FolderDialog {
    FolderDialogWindow* dialog = nullptr;
    HWND hwnd = 0;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    // The chooser's widgets; null in the creator.
    QComboBox* drives = nullptr;
    QLabel* folder = nullptr;
    QListWidget* list = nullptr;
    // The creator's name field; null in the chooser.
    QLineEdit* name = nullptr;
    // Asked when OK is pressed: whether the dialog may end. Unset: it may.
    std::function<bool()> accept;
};

// The dialog that is open, or null.
FolderDialog* openDialog();

// Shows the dialog modal on its owner and runs the application's loop until
// it ends; gives whether it ended with OK. Registers it while it is open.
bool runFolderDialog(FolderDialog& d, HWND owner);

// A text of the owner's string table.
std::string ownerString(HWND owner, UINT id);

// Copies text into a buffer of `size` bytes, cut to fit and terminated.
void fillBuffer(char* buffer, std::size_t size, const std::string& text);

WORD chooseFolder(HWND owner, WORD options, char* name, char* path);
WORD createFolder(HWND owner, char* name, char* path);

} // namespace varedaro
