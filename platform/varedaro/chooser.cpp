// Ordinal 8: the folder chooser. The user picks a drive and walks its
// folders; the folder shown when OK is pressed is the one chosen.
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>
#include <cstring>
#include <string>
#include <vector>

#include "folderdialog.h"
#include "win/dos.h"
#include "win/varedaro.h"

namespace varedaro {

namespace {

constexpr const char* UP = "..";

// Enter on an entry opens it; it must not also reach the dialog's default
// button, which would choose the folder that was shown before.
class FolderList : public QListWidget {
  public:
    using QListWidget::QListWidget;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
            currentItem() != nullptr) {
            emit itemActivated(currentItem());
            event->accept();
            return;
        }
        QListWidget::keyPressEvent(event);
    }
};

struct Browse {
    int drive = 3;
    std::vector<std::string> components; // from the drive's root
    std::size_t floor = 0;               // how far ".." may go up
};

std::string dosForm(int drive, const std::vector<std::string>& components) {
    std::string text{static_cast<char>('A' + drive - 1), ':', '\\'};
    for (std::size_t i = 0; i < components.size(); ++i) {
        text += (i ? "\\" : "") + components[i];
    }
    return text;
}

std::vector<std::string> split(const std::string& dos) {
    std::vector<std::string> parts;
    std::string part;
    for (std::size_t i = 3; i <= dos.size(); ++i) {
        if (i == dos.size() || dos[i] == '\\') {
            if (!part.empty()) {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part += dos[i];
        }
    }
    return parts;
}

std::vector<std::string> subFolders(const std::string& folder) {
    std::vector<std::string> names;
    const std::string pattern = folder + (folder.back() == '\\' ? "*" : "\\*");
    find_t found;
    for (unsigned rc = _dos_findfirst(pattern.c_str(), _A_SUBDIR, &found); rc == 0;
         rc = _dos_findnext(&found)) {
        // A host name with a backslash could not be entered by its DOS path.
        if ((found.attrib & _A_SUBDIR) != 0 && std::strchr(found.name, '\\') == nullptr) {
            names.emplace_back(found.name);
        }
    }
    return names;
}

void show(FolderDialog& d, const Browse& b) {
    const std::string here = dosForm(b.drive, b.components);
    d.folder->setText(QString::fromLocal8Bit(here.c_str()));
    d.list->clear();
    if (b.components.size() > b.floor) {
        d.list->addItem(UP);
    }
    for (const std::string& name : subFolders(here)) {
        d.list->addItem(QString::fromLocal8Bit(name.c_str()));
    }
    if (d.list->count() > 0) {
        d.list->setCurrentRow(0);
    }
}

} // namespace

WORD chooseFolder(HWND owner, WORD options, char* name, char* path) {
    Browse b;
    b.drive = _getdrive();
    char cwd[260] = {};
    if (_getcwd(cwd, sizeof cwd) != nullptr) {
        b.components = split(cwd);
    }
    if ((options & VAREDARO_WALK_UP) == 0) {
        b.floor = b.components.size();
    }

    FolderDialogWindow dialog;
    dialog.setWindowTitle("Change Directory");
    FolderDialog d;
    d.dialog = &dialog;
    d.drives = new QComboBox(&dialog);
    d.folder = new QLabel(&dialog);
    d.list = new FolderList(&dialog);
    for (int drive = 1; drive <= 26; ++drive) {
        if (DosDriveExists(drive)) {
            d.drives->addItem(QString("%1:").arg(QChar('A' + drive - 1)), drive);
        }
    }
    d.drives->setCurrentIndex(d.drives->findData(b.drive));
    d.drives->setEnabled((options & VAREDARO_OFFER_DRIVES) != 0);

    auto* layout = new QVBoxLayout(&dialog);
    auto* driveRow = new QHBoxLayout;
    driveRow->addWidget(new QLabel("Drive:", &dialog));
    driveRow->addWidget(d.drives, 1);
    layout->addLayout(driveRow);
    layout->addWidget(d.folder);
    layout->addWidget(d.list, 1);

    QObject::connect(d.drives, &QComboBox::activated, &dialog, [&](int index) {
        const int drive = d.drives->itemData(index).toInt();
        if (drive == b.drive) {
            return;
        }
        b.drive = drive;
        b.components.clear(); // a drive is entered at its root
        b.floor = 0;
        show(d, b);
    });
    QObject::connect(d.list, &QListWidget::itemActivated, &dialog, [&](QListWidgetItem* item) {
        const std::string entry = item->text().toLocal8Bit().toStdString();
        if (entry == UP) {
            if (b.components.size() > b.floor) {
                b.components.pop_back();
            }
        } else {
            b.components.push_back(entry);
        }
        show(d, b);
    });
    show(d, b);
    // The folders are what the user walks; the drive is changed less often.
    d.list->setFocus();

    if (!runFolderDialog(d, owner)) {
        return 0;
    }
    const std::string chosen = dosForm(b.drive, b.components);
    if ((options & VAREDARO_ENTER_CHOSEN) != 0) {
        // The folder first: it fails without changing anything.
        if (_chdir(chosen.c_str()) != 0 || _chdrive(b.drive) != 0) {
            return 0;
        }
    }
    char current[260] = {};
    const bool entered =
        (options & VAREDARO_ENTER_CHOSEN) != 0 && _getcwd(current, sizeof current) != nullptr;
    fillBuffer(path, 128, entered ? std::string(current) : chosen);
    fillBuffer(name, 16, b.components.empty() ? std::string() : b.components.back());
    return 1;
}

} // namespace varedaro
