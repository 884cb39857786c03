// The folder dialog driven through its widgets, as the user would.
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include "folderdialog.h"
#include "testing/varedaro.h"

namespace varedaro::test {

namespace {
// A key pressed and released on the widget, as the window system delivers it.
void sendKey(QWidget* widget, int key, const QString& text = {}) {
    // sendEvent runs the widget's handlers before it returns and leaves the event with the caller,
    // so the events can live on the stack and the result can be read straight after.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &release);
}

// Compares in the local 8-bit encoding, the one the chooser used to fill the list; the first match
// wins.
QListWidgetItem* findEntry(QListWidget* list, std::string_view name) {
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->text().toLocal8Bit().toStdString() == name) {
            return list->item(i);
        }
    }
    return nullptr;
}
} // namespace

HWND openDialog() {
    // Qualified because the plain name would find this function itself.
    const FolderDialog* d = varedaro::openDialog();
    return d != nullptr ? d->hwnd : 0;
}

std::vector<std::string> drives() {
    std::vector<std::string> result;
    const FolderDialog* d = varedaro::openDialog();
    if (d != nullptr && d->drives != nullptr) {
        for (int i = 0; i < d->drives->count(); ++i) {
            result.push_back(d->drives->itemText(i).toStdString());
        }
    }
    return result;
}

std::string shownFolder() {
    const FolderDialog* d = varedaro::openDialog();
    return d != nullptr && d->folder != nullptr ? d->folder->text().toLocal8Bit().toStdString()
                                                : std::string();
}

std::vector<std::string> folderEntries() {
    std::vector<std::string> result;
    const FolderDialog* d = varedaro::openDialog();
    if (d != nullptr && d->list != nullptr) {
        for (int i = 0; i < d->list->count(); ++i) {
            result.push_back(d->list->item(i)->text().toLocal8Bit().toStdString());
        }
    }
    return result;
}

bool chooseDrive(char letter) {
    const FolderDialog* d = varedaro::openDialog();
    if (d == nullptr || d->drives == nullptr || !d->drives->isEnabled()) {
        return false;
    }
    // The labels are upper case, and findText minds the case by default: 'c' has to become "C:" to
    // be found.
    const int index = d->drives->findText(QString("%1:").arg(QChar(letter).toUpper()));
    if (index < 0) {
        return false;
    }
    // Typing the letter on the closed list picks the drive, as a user does.
    sendKey(d->drives, Qt::Key_A + (QChar(letter).toUpper().unicode() - 'A'),
            QString(QChar(letter).toUpper()));
    // The chooser listens to activated, which Qt emits for user input but not for setCurrentIndex,
    // hence the key above. The index tells whether the key landed on the wanted drive.
    return d->drives->currentIndex() == index;
}

bool openEntry(std::string_view name) {
    const FolderDialog* d = varedaro::openDialog();
    if (d == nullptr || d->list == nullptr) {
        return false;
    }
    QListWidgetItem* item = findEntry(d->list, name);
    if (item == nullptr) {
        return false;
    }
    // The list opens its current item on Return, so the entry must be made current first.
    d->list->setCurrentItem(item);
    // Handling this key makes the chooser clear and refill its list, which deletes the item: it
    // must not be used after this line.
    sendKey(d->list, Qt::Key_Return);
    return true;
}

bool typeName(std::string_view name) {
    const FolderDialog* d = varedaro::openDialog();
    if (d == nullptr || d->name == nullptr) {
        return false;
    }
    // Selecting all and deleting drops what an earlier attempt left in the field.
    d->name->selectAll();
    sendKey(d->name, Qt::Key_Delete);
    for (const char c : name) {
        const QChar ch = QChar::fromLatin1(c);
        // Qt's letter keys follow the alphabet from Key_A, so 'b' and 'B' both give Key_A + 1; the
        // text sent along keeps the case.
        const int key = ch.isLetter() ? Qt::Key_A + (ch.toUpper().unicode() - 'A') : ch.unicode();
        sendKey(d->name, key, QString(ch));
    }
    // False when the field did not keep the name whole, as with one longer than the creator's
    // limit of 255 characters.
    return d->name->text().toLocal8Bit().toStdString() == name;
}

// True means that a dialog was open to be clicked, not that it ended: the creator's accept runs
// inside click() and may keep it open.
bool pressOk() {
    const FolderDialog* d = varedaro::openDialog();
    if (d == nullptr) {
        return false;
    }
    d->ok->click();
    return true;
}

bool pressCancel() {
    const FolderDialog* d = varedaro::openDialog();
    if (d == nullptr) {
        return false;
    }
    d->cancel->click();
    return true;
}

} // namespace varedaro::test
