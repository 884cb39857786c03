// Qt keys and the virtual keys of the program.
#include <Qt>

#include "gui_internal.h"

namespace platform::detail {

namespace {

// Translates key codes in both directions, by arithmetic for function keys, letters and digits and
// by a search of one shared table for the rest.
struct KeyPair {
    int qt;
    UINT vk;
};

// Order matters: qtKeyOf takes the first match, so VK_TAB gives Key_Tab rather than Key_Backtab,
// and VK_RETURN gives Key_Return rather than Key_Enter.
constexpr KeyPair keys[] = {
    {Qt::Key_Backspace, VK_BACK},  {Qt::Key_Tab, VK_TAB},      {Qt::Key_Backtab, VK_TAB},
    {Qt::Key_Return, VK_RETURN},   {Qt::Key_Enter, VK_RETURN}, {Qt::Key_Shift, VK_SHIFT},
    {Qt::Key_Control, VK_CONTROL}, {Qt::Key_Alt, VK_MENU},     {Qt::Key_Escape, VK_ESCAPE},
    {Qt::Key_Space, VK_SPACE},     {Qt::Key_PageUp, VK_PRIOR}, {Qt::Key_PageDown, VK_NEXT},
    {Qt::Key_End, VK_END},         {Qt::Key_Home, VK_HOME},    {Qt::Key_Left, VK_LEFT},
    {Qt::Key_Up, VK_UP},           {Qt::Key_Right, VK_RIGHT},  {Qt::Key_Down, VK_DOWN},
    {Qt::Key_Insert, 0x2D},        {Qt::Key_Delete, 0x2E},
};

} // namespace

// Returns 0 for a key without a counterpart, and postKeyEvent then posts nothing. F5 becomes VK_F1
// + 4.
UINT virtualKeyOf(int qtKey) {
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) {
        return VK_F1 + static_cast<UINT>(qtKey - Qt::Key_F1);
    }
    if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)) {
        return static_cast<UINT>(qtKey); // the same codes
    }
    for (const KeyPair& k : keys) {
        if (k.qt == qtKey) {
            return k.vk;
        }
    }
    return 0;
}

int qtKeyOf(UINT vk) {
    if (vk >= VK_F1 && vk < VK_F1 + 24) {
        return Qt::Key_F1 + static_cast<int>(vk - VK_F1);
    }
    // Letters match in upper case only, as virtual keys have no case.
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) {
        return static_cast<int>(vk);
    }
    for (const KeyPair& k : keys) {
        if (k.vk == vk) {
            return k.qt;
        }
    }
    return 0;
}

} // namespace platform::detail
