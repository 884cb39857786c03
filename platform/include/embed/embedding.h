// What a library that makes its own Qt widgets (the folder dialogs) may ask
// of the window services: how to run the application's modal loop and how
// to make a Qt widget a window that the other services and the test hooks
// know. It is all such a library sees of the platform besides win/.
//
//   QDialog* dialog = ...;                       // built and shown by the caller
//   HWND hwnd = registerForeignWindow(dialog, owner);
//   EnableWindow(owner, FALSE);
//   runModalLoop(hwnd, [&] { return finished; });  // set by the dialog's slots
//   EnableWindow(owner, TRUE);
//   DestroyWindow(hwnd);                         // forgets it; the caller deletes the widget
#pragma once

#include <functional>

#include "win/types.h"

class QWidget;

namespace platform::embed {

// Runs the application's modal loop: takes the queue's messages, lets
// IsDialogMessage of `dialog` see them, translates and dispatches the rest,
// so timers keep firing while the dialog is open. Calls the tests' modal
// hook once with `dialog` before the first message. Returns when `done`
// holds (it is checked after every message and every batch of window-system
// events, so a Qt slot that sets a flag ends the loop), when `dialog` is
// destroyed, or when a quit message arrives; the quit message is posted
// again for the loop outside.
void runModalLoop(HWND dialog, const std::function<bool()>& done);

// Makes a top-level Qt widget, made elsewhere, a window: it gets an HWND
// owned by `owner` (0 for none), appears in test::topLevelWindows, and
// EnableWindow, SetWindowText, SetFocus, IsWindow, DestroyWindow and the
// test hooks isVisible, saveWindowImage, pressKey, clickButton and
// dialogControlIds work on it. Push buttons are reached by clickButton and
// listed by dialogControlIds through an integer property "controlId" on the
// button. DestroyWindow (or DestroyWindow of the owner) only forgets the
// widget; deleting it stays with its maker, and a widget deleted first is
// forgotten by itself.
HWND registerForeignWindow(QWidget* widget, HWND owner);

} // namespace platform::embed
