// Ordinal 9: the folder creator. Asks for a name and makes that folder
// inside the current folder; a name it cannot use is explained and the
// dialog stays open for another.
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <string>

#include "folderdialog.h"
#include "win/dos.h"
#include "win/user.h"
#include "win/varedaro.h"

namespace varedaro {

namespace {

constexpr UINT IDS_MULTIPLE_DEST = 9004;
constexpr UINT IDS_DIR_EXISTS = 9005;
constexpr UINT IDS_CANNOT_CREATE = 9006;

// 0 when the name may be made here, else the string that says why not.
UINT refusal(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name[0] == '.' ||
        name.find_first_of("\\/:") != std::string::npos) {
        return IDS_CANNOT_CREATE;
    }
    if (name.find_first_of("*?") != std::string::npos) {
        return IDS_MULTIPLE_DEST;
    }
    find_t found;
    if (_dos_findfirst(name.c_str(), _A_SUBDIR | _A_HIDDEN | _A_SYSTEM, &found) == 0) {
        _dos_findclose(&found);
        return IDS_DIR_EXISTS;
    }
    return 0;
}

} // namespace

WORD createFolder(HWND owner, char* name, char* path) {
    char cwd[260] = {};
    _getcwd(cwd, sizeof cwd);

    FolderDialogWindow dialog;
    dialog.setWindowTitle("Create Directory");
    FolderDialog d;
    d.dialog = &dialog;
    d.name = new QLineEdit(&dialog);
    d.name->setMaxLength(255);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(
        new QLabel(QString("New folder in %1:").arg(QString::fromLocal8Bit(cwd)), &dialog));
    layout->addWidget(d.name);

    std::string made;
    // OK only ends the dialog once the folder exists.
    d.accept = [&]() {
        const std::string wanted = d.name->text().toLocal8Bit().toStdString();
        UINT why = refusal(wanted);
        if (why == 0 && _mkdir(wanted.c_str()) != 0) {
            why = IDS_CANNOT_CREATE;
        }
        if (why == 0) {
            made = wanted;
            return true;
        }
        MessageBox(d.hwnd, ownerString(owner, why).c_str(), "Create Directory",
                   MB_OK | MB_ICONEXCLAMATION);
        d.name->selectAll();
        d.name->setFocus();
        return false;
    };

    if (!runFolderDialog(d, owner)) {
        return 0;
    }
    std::string full = cwd;
    if (!full.empty() && full.back() != '\\') {
        full += '\\';
    }
    fillBuffer(path, 128, full + made);
    fillBuffer(name, 16, made);
    return 1;
}

} // namespace varedaro
