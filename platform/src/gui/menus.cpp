// Menus as tables behind HMENU handles. A window's menu bar is shown as a
// QMenuBar rebuilt from the table whenever the table changes; choosing an
// item posts WM_COMMAND with its id.
#include <QAction>
#include <QApplication>
#include <QIconEngine>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOption>
#include <cstring>
#include <map>
#include <memory>

#include "gui_internal.h"

namespace platform::detail {

namespace {

// Keeps menus as plain tables and derives the Qt menu bar from them, never the other way round.
// The exported calls look up or edit a table, and those that edit end in markMenuChanged, which
// only marks the frames whose menu tree holds the edited menu. The bar is rebuilt later, by
// flushMenuBars from the message queue or at once by DrawMenuBar, so a run of edits costs one
// rebuild. A click travels back through the action's handler as a posted WM_COMMAND. Handles join
// the tables into a tree, and destroying a menu takes its popups along.
struct MenuItem {
    std::string text;
    // Stays 0 for popups and separators, so a lookup by command must test the flags before it
    // compares ids.
    UINT id = 0;
    UINT flags = 0;
    HMENU popup = 0;
};

struct Menu {
    std::vector<MenuItem> items;
};

// Map nodes stay put, so a Menu* survives the making or erasing of other menus. A MenuItem* does
// not survive an append or insert in its own menu, since the vector may move its items.
std::map<HMENU, Menu> menus;

// The bits an item may keep. How a call addresses an item, such as MF_BYPOSITION, is masked off
// and never stored.
constexpr UINT STATE_FLAGS = MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR | MF_POPUP;
constexpr UINT MISSING = static_cast<UINT>(-1);

Menu* findMenu(HMENU menu) {
    const auto it = menus.find(menu);
    return it == menus.end() ? nullptr : &it->second;
}

// The item, by position or by command (searched through the popups too).
MenuItem* findItem(HMENU menu, UINT id, UINT flags, HMENU* owner = nullptr) {
    // Of the flags only MF_BYPOSITION matters here. A position counts within this one menu; a
    // command id is sought in the whole tree. The owner is written on a hit alone, so a caller's
    // preset value survives a miss.
    Menu* m = findMenu(menu);
    if (m == nullptr) {
        return nullptr;
    }
    if (flags & MF_BYPOSITION) {
        if (id >= m->items.size()) {
            return nullptr;
        }
        if (owner != nullptr) {
            *owner = menu;
        }
        return &m->items[id];
    }
    // The menu's own items are tried before any popup is entered, so an id used twice resolves to
    // the one nearest the top. Popups and separators are passed over because their id of 0 is no
    // command.
    for (MenuItem& item : m->items) {
        if (!(item.flags & (MF_POPUP | MF_SEPARATOR)) && item.id == id) {
            if (owner != nullptr) {
                *owner = menu;
            }
            return &item;
        }
    }
    for (std::size_t i = 0; i < m->items.size(); ++i) {
        const HMENU popup = m->items[i].popup;
        if (popup != 0 && popup != menu) {
            if (MenuItem* found = findItem(popup, id, flags, owner)) {
                return found;
            }
        }
    }
    return nullptr;
}

// Tells whether a menu is the root itself or hangs below it. The handles are compared before the
// depth is tested, so menus at depths 0 to 16 have their items searched and one at depth 17 is
// still compared but not entered. The limit ends the walk if popups form a ring.
bool contains(HMENU root, HMENU menu, int depth = 0) {
    if (root == menu) {
        return true;
    }
    const Menu* m = findMenu(root);
    if (m == nullptr || depth > 16) {
        return false;
    }
    for (const MenuItem& item : m->items) {
        if (item.popup != 0 && contains(item.popup, menu, depth + 1)) {
            return true;
        }
    }
    return false;
}

// The meaning of idNewItem depends on the flags: a menu handle with MF_POPUP, nothing for a
// separator, otherwise the command id. A null text leaves the item's text empty.
MenuItem makeItem(UINT flags, UINT idNewItem, const char* text) {
    MenuItem item;
    item.flags = flags & STATE_FLAGS;
    if (flags & MF_POPUP) {
        item.popup = static_cast<HMENU>(idNewItem);
    } else if (!(flags & MF_SEPARATOR)) {
        item.id = idNewItem;
    }
    if (!(flags & MF_SEPARATOR) && text != nullptr) {
        item.text = text;
    }
    return item;
}

HMENU buildFromResource(std::span<const MenuItemResource> items) {
    const HMENU menu = CreateMenu();
    for (const MenuItemResource& r : items) {
        const std::string text(r.text);
        if (r.flags & MF_POPUP) {
            // The popup is built before its parent item is added, because AppendMenu refuses a
            // popup handle that is not in the table yet.
            const HMENU popup = buildFromResource(r.popup);
            AppendMenu(menu, r.flags, static_cast<UINT>(popup), text.c_str());
        } else {
            AppendMenu(menu, r.flags, r.id, text.c_str());
        }
    }
    return menu;
}

// Actions and submenus are made children of the widget they are added to, so deleting the bar
// frees the whole tree. The depth limit matches the one in contains.
void fillQtMenu(QWidget* target, HWND hwnd, HMENU menu, int depth) {
    const Menu* m = findMenu(menu);
    if (m == nullptr || depth > 16) {
        return;
    }
    for (const MenuItem& item : m->items) {
        const QString text = QString::fromLatin1(item.text.c_str());
        if (item.flags & MF_SEPARATOR) {
            auto* separator = new QAction(target);
            separator->setSeparator(true);
            target->addAction(separator);
            continue;
        }
        auto* action = new QAction(text, target);
        action->setEnabled(!(item.flags & (MF_GRAYED | MF_DISABLED)));
        if (item.popup != 0) {
            auto* sub = new QMenu(text, target);
            fillQtMenu(sub, hwnd, item.popup, depth + 1);
            action->setMenu(sub);
        } else {
            // Only a checked item is made checkable. Qt flips a checkable action when it is
            // clicked, before the handler runs, which is why the handler sets the mark again from
            // the table.
            const bool checked = (item.flags & MF_CHECKED) != 0;
            action->setCheckable(checked);
            action->setChecked(checked);
            // The id is stored as the action's data so that menuAction can find it. Separators and
            // items that open a popup get none.
            action->setData(item.id);
            const UINT id = item.id;
            QObject::connect(action, &QAction::triggered, action, [hwnd, id, action] {
                // The handle is looked up at the click, since a pointer kept from the building of
                // the bar could outlive its window.
                Window* w = findWindow(hwnd);
                if (w == nullptr) {
                    return;
                }
                // The table, not Qt, keeps the check mark.
                action->setChecked(menuItemChecked(w->menu, id));
                postMessage(hwnd, WM_COMMAND, id, 0);
            });
        }
        target->addAction(action);
    }
}

// Every menu bar asks the style for its extension arrow when it is made, and
// the reader of that arrow's PNG first loads every image-format plugin to ask
// each whether it reads PNG: several ms of start-up for a button that shows
// only when the menu overflows. The style's own arrow is read when it is
// first drawn.
class DeferredIcon final : public QIconEngine {
  public:
    DeferredIcon(QStyle* style, QStyle::StandardPixmap which, const QStyleOption* option,
                 const QWidget* widget)
        : loaded_(std::make_shared<Loaded>()), style_(style), which_(which),
          widget_(const_cast<QWidget*>(widget)) {
        // The option is copied because the caller's may be gone by the time the arrow is first
        // drawn. Only the QStyleOption base part is kept, not the fields of a derived option.
        if (option != nullptr) {
            option_ = std::make_shared<QStyleOption>(*option);
        }
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        // The ratio of 1.0 asks for the size as given, with no further scaling for the screen.
        return icon().pixmap(size, 1.0, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return icon().availableSizes(mode, state);
    }
    QString iconName() override { return icon().name(); }
    // Answers without loading the icon, which would defeat the delay. Until the first load it
    // claims to be there; afterwards it tells whether the style really had one.
    bool isNull() override { return loaded_->done && loaded_->icon.isNull(); }
    QIconEngine* clone() const override { return new DeferredIcon(*this); }

  private:
    // The flag is separate from the icon because the style may return a null icon, and that result
    // must count as loaded too instead of being asked for again at every drawing.
    struct Loaded {
        bool done = false;
        QIcon icon;
    };

    const QIcon& icon() {
        if (!loaded_->done) {
            // Set before the style is asked, so a call that comes back here meanwhile gets the
            // still empty icon rather than starting a second load. If the style is already gone,
            // the icon stays null for good.
            loaded_->done = true;
            if (style_ != nullptr) {
                loaded_->icon = style_->standardIcon(which_, option_.get(), widget_);
            }
        }
        return loaded_->icon;
    }

    // Shared with the copies QIcon makes, so the arrow is read once.
    std::shared_ptr<Loaded> loaded_;
    // A QPointer turns null when its object is deleted, so an icon that outlives the style or the
    // widget does not reach a dead one.
    QPointer<QStyle> style_;
    QStyle::StandardPixmap which_;
    std::shared_ptr<const QStyleOption> option_;
    QPointer<QWidget> widget_;
};

class MenuBarStyle final : public QProxyStyle {
  public:
    QIcon standardIcon(StandardPixmap which, const QStyleOption* option,
                       const QWidget* widget) const override {
        if (which == SP_ToolBarHorizontalExtensionButton) {
            // The engine is given the base style, not this one: asking this style for the same
            // arrow would come back to this branch and yield another deferred icon without end.
            return QIcon(new DeferredIcon(baseStyle(), which, option, widget));
        }
        return QProxyStyle::standardIcon(which, option, widget);
    }
};

} // namespace

// QApplication takes ownership of the style passed to it, so nothing here deletes it.
void installMenuBarStyle() {
    // The base is the style Qt would have chosen itself.
    QApplication::setStyle(new MenuBarStyle);
}

// Edits no widget. A change deep in a popup marks each frame whose bar leads to it, and a menu
// shared by two frames marks both.
void markMenuChanged(HMENU menu) {
    for (HWND hwnd : allWindows()) {
        Window* w = findWindow(hwnd);
        if (w != nullptr && w->kind == WindowKind::Frame && w->menu != 0 &&
            contains(w->menu, menu)) {
            w->menuBarDirty = true;
        }
    }
}

void refreshMenuBar(Window& w) {
    // With no widget yet the mark is left set, so a later flush builds the bar once the widget
    // exists.
    if (!w.menuBarDirty || w.widget == nullptr) {
        return;
    }
    w.menuBarDirty = false;
    // A fresh bar each time: the old one takes its actions and menus along.
    delete w.menuBar;
    // Cleared at once, because a window whose menu is 0 or was destroyed gets no new bar and would
    // keep a pointer to the deleted one.
    w.menuBar = nullptr;
    if (w.menu != 0 && findMenu(w.menu) != nullptr) {
        w.menuBar = new QMenuBar(w.widget);
        // Keeps the bar inside the window, where a desktop with a global menu bar might otherwise
        // take it away.
        w.menuBar->setNativeMenuBar(false);
        fillQtMenu(w.menuBar, w.hwnd, w.menu, 0);
        // Qt leaves a child hidden when it is added to a parent that is already visible, so the
        // bar must be shown explicitly.
        w.menuBar->show();
    }
    // Runs without a new bar too, as the space the old one took has to be given back.
    layoutFrame(w);
}

void flushMenuBars() {
    for (HWND hwnd : allWindows()) {
        Window* w = findWindow(hwnd);
        if (w != nullptr && w->kind == WindowKind::Frame && w->menuBarDirty) {
            refreshMenuBar(*w);
        }
    }
}

void destroyMenuTree(HMENU menu) {
    Menu* m = findMenu(menu);
    if (m == nullptr) {
        return;
    }
    // The popup handles are copied out first because erasing the menu destroys its items. Erasing
    // before descending also ends the recursion if a popup leads back here: the handle is no
    // longer found.
    std::vector<HMENU> popups;
    for (const MenuItem& item : m->items) {
        if (item.popup != 0) {
            popups.push_back(item.popup);
        }
    }
    menus.erase(menu);
    for (HMENU popup : popups) {
        destroyMenuTree(popup);
    }
}

void resetMenus() {
    menus.clear();
}

bool menuItemChecked(HMENU menu, UINT id) {
    const MenuItem* item = findItem(menu, id, MF_BYCOMMAND);
    return item != nullptr && (item->flags & MF_CHECKED) != 0;
}

// The QAction of a command in a window's menu bar.
QAction* menuAction(HWND hwnd, UINT id) {
    Window* w = findWindow(hwnd);
    if (w == nullptr || w->menuBar == nullptr) {
        return nullptr;
    }
    // The search is recursive and so reaches the actions inside submenus. It sees the bar as last
    // built, which lags behind the table while the window is marked dirty.
    for (QAction* action : w->menuBar->findChildren<QAction*>()) {
        // The test for valid data matters for id 0: an action without data would read as 0 and
        // match.
        if (!action->isSeparator() && action->menu() == nullptr && action->data().isValid() &&
            action->data().toUInt() == id) {
            return action;
        }
    }
    return nullptr;
}

} // namespace platform::detail

using namespace platform::detail;

HMENU GetMenu(HWND hwnd) {
    const Window* w = findWindow(hwnd);
    return w != nullptr ? w->menu : 0;
}

// Each call builds a new tree with handles of its own, so changing one loaded copy leaves the
// others alone.
HMENU LoadMenu(HINSTANCE instance, const char* name) {
    if (name == nullptr) {
        return 0;
    }
    const MenuResource* r = findMenuResource(instance, name);
    return r != nullptr ? buildFromResource(r->items) : 0;
}

HMENU CreateMenu() {
    const HMENU menu = newHandle();
    menus.emplace(menu, Menu{});
    return menu;
}

BOOL DestroyMenu(HMENU menu) {
    if (findMenu(menu) == nullptr) {
        return FALSE;
    }
    // A frame whose own menu this is loses its bar at the next refresh, since refreshMenuBar no
    // longer finds the handle in the table.
    markMenuChanged(menu);
    destroyMenuTree(menu);
    return TRUE;
}

BOOL AppendMenu(HMENU menu, UINT flags, UINT idNewItem, const char* text) {
    Menu* m = findMenu(menu);
    if (m == nullptr ||
        ((flags & MF_POPUP) && findMenu(static_cast<HMENU>(idNewItem)) == nullptr)) {
        return FALSE;
    }
    m->items.push_back(makeItem(flags, idNewItem, text));
    markMenuChanged(menu);
    return TRUE;
}

// By position the item goes into this menu; by command it goes in front of the named item, in
// whichever popup holds that. If a popup holds commands 10 and 11, inserting before 11 lands in
// that popup at index 1.
BOOL InsertMenu(HMENU menu, UINT position, UINT flags, UINT idNewItem, const char* text) {
    if (findMenu(menu) == nullptr ||
        ((flags & MF_POPUP) && findMenu(static_cast<HMENU>(idNewItem)) == nullptr)) {
        return FALSE;
    }
    HMENU target = menu;
    std::size_t index = 0;
    if (flags & MF_BYPOSITION) {
        // A position past the end is cut to the item count: with 3 items, 7 becomes 3 and so does
        // -1, which is the largest UINT. Both append.
        index = std::min<std::size_t>(position, findMenu(menu)->items.size());
    } else {
        const MenuItem* before = findItem(menu, position, MF_BYCOMMAND, &target);
        if (before == nullptr) {
            // No such command: the item goes at the end, as by position -1.
            target = menu;
            index = findMenu(menu)->items.size();
        } else {
            // The pointer is turned into an index here, while it is still valid, because the
            // insertion below may move the items.
            index = static_cast<std::size_t>(before - findMenu(target)->items.data());
        }
    }
    Menu* m = findMenu(target);
    m->items.insert(m->items.begin() + static_cast<std::ptrdiff_t>(index),
                    makeItem(flags, idNewItem, text));
    markMenuChanged(target);
    return TRUE;
}

int GetMenuItemCount(HMENU menu) {
    const Menu* m = findMenu(menu);
    return m != nullptr ? static_cast<int>(m->items.size()) : -1;
}

UINT GetMenuState(HMENU menu, UINT id, UINT flags) {
    const MenuItem* item = findItem(menu, id, flags);
    if (item == nullptr) {
        // All bits set, so callers must compare with this value before testing single flags.
        return MISSING;
    }
    if (item->popup != 0) {
        // A popup also tells how many items it holds, in the high byte.
        const int count = std::max(0, GetMenuItemCount(item->popup));
        // For a popup of 3 items the count adds 0x300 above the state flags. A popup handle no
        // longer in the table counts as 0 items, since the -1 for an unknown menu would set every
        // high bit.
        return (static_cast<UINT>(count) << 8) | (item->flags & STATE_FLAGS) | MF_POPUP;
    }
    return item->flags & STATE_FLAGS;
}

// The check argument carries two things: how the id is meant, by MF_BYPOSITION, and the new state,
// by MF_CHECKED. The old state comes back as MF_CHECKED or 0, and -1 means there is no such item.
DWORD CheckMenuItem(HMENU menu, UINT id, UINT check) {
    HMENU owner = 0;
    MenuItem* item = findItem(menu, id, check, &owner);
    if (item == nullptr) {
        return static_cast<DWORD>(-1);
    }
    const DWORD previous = item->flags & MF_CHECKED;
    if (check & MF_CHECKED) {
        item->flags |= MF_CHECKED;
    } else {
        item->flags &= ~MF_CHECKED;
    }
    markMenuChanged(owner);
    return previous;
}

int GetMenuString(HMENU menu, UINT id, char* buffer, int size, UINT flags) {
    // Emptied before the lookup, so a caller that ignores the result reads an empty string and not
    // old bytes.
    if (buffer != nullptr && size > 0) {
        buffer[0] = '\0';
    }
    const MenuItem* item = findItem(menu, id, flags);
    if (item == nullptr || buffer == nullptr || size <= 0) {
        return 0;
    }
    // One byte is kept for the terminator: a text of 7 characters in a buffer of 5 gives 4
    // characters, the zero byte and a result of 4.
    const int n = std::min(static_cast<int>(item->text.size()), size - 1);
    std::memcpy(buffer, item->text.data(), static_cast<std::size_t>(n));
    buffer[n] = '\0';
    return n;
}

void DrawMenuBar(HWND hwnd) {
    if (Window* w = findWindow(hwnd)) {
        // Marked by hand so that the refresh runs even when no table change was noted.
        w->menuBarDirty = true;
        refreshMenuBar(*w);
    }
}
