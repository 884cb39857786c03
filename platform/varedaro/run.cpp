// The folder dialogs' modal run: OK and Cancel, the owner disabled, and the
// application's own loop (not Qt's), so the owner's timers keep firing.
#include <QBoxLayout>
#include <QDialog>
#include <QPushButton>

#include "embed/embedding.h"
#include "folderdialog.h"
#include "win/user.h"

namespace varedaro {

namespace {
FolderDialog* current = nullptr;
}

FolderDialog* openDialog() {
    return current;
}

bool runFolderDialog(FolderDialog& d, HWND owner) {
    enum class Outcome { Open, Accepted, Rejected };
    Outcome outcome = Outcome::Open;

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    d.ok = new QPushButton("OK", d.dialog);
    d.ok->setDefault(true);
    d.ok->setProperty("controlId", IDOK);
    d.cancel = new QPushButton("Cancel", d.dialog);
    d.cancel->setProperty("controlId", IDCANCEL);
    buttons->addWidget(d.ok);
    buttons->addWidget(d.cancel);
    if (auto* layout = qobject_cast<QBoxLayout*>(d.dialog->layout())) {
        layout->addLayout(buttons);
    }
    QObject::connect(d.ok, &QPushButton::clicked, d.dialog, [&] {
        if (outcome == Outcome::Open && (!d.accept || d.accept())) {
            outcome = Outcome::Accepted;
        }
    });
    QObject::connect(d.cancel, &QPushButton::clicked, d.dialog,
                     [&] { outcome = Outcome::Rejected; });
    // Escape and the close box.
    d.dialog->ended = [&](int) {
        if (outcome == Outcome::Open) {
            outcome = Outcome::Rejected;
        }
    };

    d.dialog->show();
    // Without a window manager nobody else gives a new window the focus.
    d.dialog->raise();
    d.dialog->activateWindow();
    d.hwnd = platform::embed::registerForeignWindow(d.dialog, owner);
    FolderDialog* outer = current;
    current = &d;
    const BOOL ownerWasEnabled = owner != 0 && IsWindowEnabled(owner);
    if (ownerWasEnabled) {
        EnableWindow(owner, FALSE);
    }
    // Ends without OK when the dialog or its owner goes, or the program quits.
    platform::embed::runModalLoop(d.hwnd, [&] { return outcome != Outcome::Open; });
    // The owner is enabled before the dialog goes, so that it takes the
    // activation back.
    if (ownerWasEnabled && IsWindow(owner)) {
        EnableWindow(owner, TRUE);
        SetFocus(owner);
    }
    current = outer;
    DestroyWindow(d.hwnd);
    d.hwnd = 0;
    d.dialog->ended = nullptr;
    d.dialog->hide();
    return outcome == Outcome::Accepted;
}

} // namespace varedaro
