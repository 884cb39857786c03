// Resource loading: the program's tables registered per instance, read back
// by name or number.
#include <QImage>
#include <cstring>
#include <map>
#include <strings.h>

#include "gui_internal.h"
#include "res/iconpixels.h"

namespace platform::detail {

namespace {

// Holds the resource tables by program instance and turns names and numbers into strings, icons,
// dialogs, menus and accelerators. The finders go through lookUp, which picks a table and runs a
// search in it; names are compared without regard to case. Icons are rendered on first load and
// kept under a handle, and accelerator tables are copied under a handle at load.
// TranslateAccelerator later uses such a handle to turn a key message into WM_COMMAND. Tables have
// to be registered before anything can be found.
std::vector<std::pair<HINSTANCE, ResourceTable>> tables;

// The resource's address serves as the key by which a second load finds the image that was already
// rendered.
struct LoadedIcon {
    const IconResource* resource;
    QImage image;
};
std::map<HICON, LoadedIcon> icons;
std::map<HACCEL, std::vector<AccelResource>> accels;

bool sameName(std::string_view a, std::string_view b) {
    // The lengths are compared first, because strncasecmp looks at a.size() characters alone and
    // would take "FILE" for a match of "FILEOPEN".
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The instance's own table; an instance that has none (0, for one) sees
// the first table registered, as a program with one module does.
template <typename Find>
auto lookUp(HINSTANCE instance, Find find) -> decltype(find(tables[0].second)) {
    for (const auto& [inst, table] : tables) {
        if (inst == instance) {
            // The search ends with the instance's own table: a name missing there is not looked
            // for in the first one.
            return find(table);
        }
    }
    if (!tables.empty()) {
        return find(tables.front().second);
    }
    return nullptr;
}

QImage render(const IconResource& icon) {
    // QImage only wraps the pixel memory it is given, and pixels dies on return, so copy() must
    // give the result memory of its own.
    const vx::res::IconPixels pixels = vx::res::decodeIcon(icon);
    return QImage(reinterpret_cast<const uchar*>(pixels.argb.data()), pixels.width, pixels.height,
                  QImage::Format_ARGB32)
        .copy();
}

} // namespace

const ResourceTable* resourcesOf(HINSTANCE instance) {
    // The pointer leads into the tables vector. A later RegisterResources may move or overwrite
    // what it points to, so don't keep it.
    return lookUp(instance, [](const ResourceTable& t) { return &t; });
}

const DialogResource* findDialogResource(HINSTANCE instance, std::string_view name) {
    return lookUp(instance, [name](const ResourceTable& t) -> const DialogResource* {
        for (const DialogResource& d : t.dialogs) {
            if (sameName(d.name, name)) {
                return &d;
            }
        }
        return nullptr;
    });
}

const MenuResource* findMenuResource(HINSTANCE instance, std::string_view name) {
    return lookUp(instance, [name](const ResourceTable& t) -> const MenuResource* {
        for (const MenuResource& m : t.menus) {
            if (sameName(m.name, name)) {
                return &m;
            }
        }
        return nullptr;
    });
}

HICON loadIconNamed(HINSTANCE instance, std::string_view name) {
    const IconResource* icon =
        lookUp(instance, [name](const ResourceTable& t) -> const IconResource* {
            for (const IconResource& i : t.icons) {
                if (sameName(i.name, name)) {
                    return &i;
                }
            }
            return nullptr;
        });
    if (icon == nullptr) {
        return 0;
    }
    // Loading the same icon again gives the same handle and decodes nothing.
    for (const auto& [handle, loaded] : icons) {
        if (loaded.resource == icon) {
            return handle;
        }
    }
    const HICON handle = newHandle();
    icons.emplace(handle, LoadedIcon{icon, render(*icon)});
    return handle;
}

QImage iconImage(HICON icon) {
    const auto it = icons.find(icon);
    // An unknown handle gives a null image, which CreateWindow tests for before it sets an icon.
    return it == icons.end() ? QImage() : it->second.image;
}

const std::vector<AccelResource>* accelTable(HACCEL accel) {
    const auto it = accels.find(accel);
    return it == accels.end() ? nullptr : &it->second;
}

} // namespace platform::detail

using namespace platform::detail;

void RegisterResources(HINSTANCE instance, const ResourceTable& table) {
    for (auto& [inst, t] : tables) {
        if (inst == instance) {
            // Replaced in place, so the table keeps its position and the first one registered
            // remains the fallback.
            t = table;
            return;
        }
    }
    tables.emplace_back(instance, table);
}

int LoadString(HINSTANCE instance, UINT id, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    // Emptied before the search, so a caller that ignores the result 0 still has a valid string.
    buffer[0] = '\0';
    const StringResource* found =
        lookUp(instance, [id](const ResourceTable& t) -> const StringResource* {
            for (const StringResource& s : t.strings) {
                if (s.id == id) {
                    return &s;
                }
            }
            return nullptr;
        });
    if (found == nullptr) {
        return 0;
    }
    // One byte is kept for the terminator: a text of 10 characters and a size of 8 give n = 7,
    // with the zero in buffer[7].
    const int n = std::min(static_cast<int>(found->text.size()), size - 1);
    std::memcpy(buffer, found->text.data(), static_cast<std::size_t>(n));
    buffer[n] = '\0';
    return n;
}

HICON LoadIcon(HINSTANCE instance, const char* name) {
    return name != nullptr ? loadIconNamed(instance, name) : 0;
}

HCURSOR LoadCursor(HINSTANCE, int id) {
    // One pointer shape: the window system's arrow.
    return id == IDC_ARROW ? 0x7E000000 + id : 0;
}

HACCEL LoadAccelerators(HINSTANCE instance, const char* name) {
    if (name == nullptr) {
        return 0;
    }
    const AccelTableResource* table =
        lookUp(instance, [name](const ResourceTable& t) -> const AccelTableResource* {
            for (const AccelTableResource& a : t.accelerators) {
                if (sameName(a.name, name)) {
                    return &a;
                }
            }
            return nullptr;
        });
    if (table == nullptr) {
        return 0;
    }
    // Unlike icons, each successful load makes a new handle with its own copy of the entries.
    const HACCEL handle = newHandle();
    accels.emplace(handle,
                   std::vector<AccelResource>(table->entries.begin(), table->entries.end()));
    return handle;
}

int TranslateAccelerator(HWND hwnd, HACCEL accel, MSG* msg) {
    const std::vector<AccelResource>* table = accelTable(accel);
    if (table == nullptr || msg == nullptr || findWindow(hwnd) == nullptr ||
        (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) {
        return 0;
    }
    // The message doesn't carry the modifiers; they come from the key information current at the
    // time of the call.
    const Qt::KeyboardModifiers mods = currentKeyInfo().modifiers;
    const bool shift = (mods & Qt::ShiftModifier) != 0;
    const bool ctrl = (mods & Qt::ControlModifier) != 0;
    const bool alt = (mods & Qt::AltModifier) != 0;
    for (const AccelResource& a : *table) {
        // Entries without FVIRTKEY are passed over, since wParam of a key-down message is a
        // virtual key and not a character.
        if (!(a.flags & FVIRTKEY) || a.key != msg->wParam) {
            continue;
        }
        // The three modifiers must match exactly: an entry for Ctrl+S does not fire on
        // Ctrl+Shift+S, because shift is true and its FSHIFT flag is not set.
        if (shift == ((a.flags & FSHIFT) != 0) && ctrl == ((a.flags & FCONTROL) != 0) &&
            alt == ((a.flags & FALT) != 0)) {
            // Accelerator commands say so in the high word of lParam.
            SendMessage(hwnd, WM_COMMAND, static_cast<WPARAM>(a.cmd), MAKELPARAM(0, 1));
            // The command has already run by now and may have destroyed the window, so nothing is
            // touched after it. The first matching entry wins.
            return 1;
        }
    }
    return 0;
}
