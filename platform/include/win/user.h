// Window-system services: the message queue and loop, windows, menus,
// accelerators, dialogs, message boxes, timers, painting and scroll bars.
// Everything runs on the one application thread.
#pragma once

#include <cstdarg>

#include "win/resources.h"
#include "win/types.h"

struct WNDCLASS {
    UINT style = 0;
    WNDPROC lpfnWndProc = nullptr;
    int cbClsExtra = 0;
    int cbWndExtra = 0;
    HINSTANCE hInstance = 0;
    HICON hIcon = 0;
    HCURSOR hCursor = 0;
    HBRUSH hbrBackground = 0;
    const char* lpszMenuName = nullptr;
    const char* lpszClassName = nullptr;
};

struct PAINTSTRUCT {
    HDC hdc = 0;
    BOOL fErase = FALSE;
    RECT rcPaint{};
};

struct TEXTMETRIC {
    int tmHeight = 0;
    int tmAscent = 0;
    int tmDescent = 0;
    int tmInternalLeading = 0;
    int tmExternalLeading = 0;
    int tmAveCharWidth = 0;
    int tmMaxCharWidth = 0;
};

// Message queue and loop.
// GetMessage blocks, without spinning, until a posted message, a due timer,
// input from the window system or an invalid window has something. WM_PAINT
// comes only when nothing else is waiting. Returns 0 for WM_QUIT.
BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
BOOL IsDialogMessage(HWND dialog, MSG* msg);
HACCEL LoadAccelerators(HINSTANCE instance, const char* name);
int TranslateAccelerator(HWND hwnd, HACCEL accel, MSG* msg);

// Windows.
BOOL RegisterClass(const WNDCLASS* wc);
HWND CreateWindow(const char* className, const char* windowName, DWORD style, int x, int y,
                  int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
BOOL ShowWindow(HWND hwnd, int cmdShow);
void UpdateWindow(HWND hwnd);
void SetWindowText(HWND hwnd, const char* text);
int GetWindowText(HWND hwnd, char* buffer, int size);
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
BOOL IsWindowEnabled(HWND hwnd);
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL EnableWindow(HWND hwnd, BOOL enable);
HWND SetFocus(HWND hwnd);
HWND GetFocus();
HWND GetActiveWindow();
void GetClientRect(HWND hwnd, RECT* rect);
HINSTANCE GetWindowInstance(HWND hwnd);
HICON LoadIcon(HINSTANCE instance, const char* name);
HCURSOR LoadCursor(HINSTANCE instance, int id);
HBRUSH GetStockObject(int object);

// Menus.
HMENU GetMenu(HWND hwnd);
HMENU LoadMenu(HINSTANCE instance, const char* name);
HMENU CreateMenu();
BOOL DestroyMenu(HMENU menu);
BOOL AppendMenu(HMENU menu, UINT flags, UINT idNewItem, const char* text);
// With MF_POPUP, idNewItem is the HMENU of the popup.
BOOL InsertMenu(HMENU menu, UINT position, UINT flags, UINT idNewItem, const char* text);
int GetMenuItemCount(HMENU menu);
// -1 when the item does not exist; otherwise its MF_ flags.
UINT GetMenuState(HMENU menu, UINT id, UINT flags);
// The previous check state, or -1 when the item does not exist.
DWORD CheckMenuItem(HMENU menu, UINT id, UINT check);
int GetMenuString(HMENU menu, UINT id, char* buffer, int size, UINT flags);
void DrawMenuBar(HWND hwnd);

// Dialogs built from templates, and message boxes. Modal ones run the
// application's own loop until they end, so timers keep being dispatched.
HWND CreateDialog(HINSTANCE instance, const char* templateName, HWND owner, DLGPROC proc);
int DialogBox(HINSTANCE instance, const char* templateName, HWND owner, DLGPROC proc);
BOOL EndDialog(HWND dialog, int result);
HWND GetDlgItem(HWND dialog, int id);
void SetDlgItemText(HWND dialog, int id, const char* text);
UINT GetDlgItemText(HWND dialog, int id, char* buffer, int size);
int MessageBox(HWND owner, const char* text, const char* caption, UINT type);

// Timers: WM_TIMER arrives through the queue. 0 when no timer can be set.
UINT SetTimer(HWND hwnd, UINT id, UINT elapse_ms, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT id);
// Milliseconds from an arbitrary start, wrapping round as a DWORD does; the
// clock of MSG::time.
DWORD GetTickCount();

// Painting. Each window owns a back buffer and an invalid region; the window
// system only shows the buffer.
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
void EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
BOOL GetTextMetrics(HDC hdc, TEXTMETRIC* tm);
BOOL TextOut(HDC hdc, int x, int y, const char* text, int count);
void InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
void ValidateRect(HWND hwnd, const RECT* rect);
void ScrollWindow(HWND hwnd, int dx, int dy, const RECT* scrollRect, const RECT* clipRect);
// A range of 0 to 0 hides the bar.
void SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, BOOL redraw);
int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw);
int GetScrollPos(HWND hwnd, int bar);
void GetScrollRange(HWND hwnd, int bar, int* minPos, int* maxPos);

// Resources.
int LoadString(HINSTANCE instance, UINT id, char* buffer, int size);

// Procedure instances: on this platform a procedure needs no thunk, so the
// instance is the procedure itself; freeing it is accounted for all the same.
FARPROC MakeProcInstance(FARPROC proc, HINSTANCE instance);
void FreeProcInstance(FARPROC proc);
template <typename Proc> Proc MakeProcInstance(Proc proc, HINSTANCE instance) {
    return reinterpret_cast<Proc>(MakeProcInstance(reinterpret_cast<FARPROC>(proc), instance));
}
template <typename Proc> void FreeProcInstance(Proc proc) {
    FreeProcInstance(reinterpret_cast<FARPROC>(proc));
}

// Formatted text into a buffer of at most 1024 bytes, as the classic service.
int wsprintf(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
