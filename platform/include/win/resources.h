// Resources as plain data: the program's res/ describes its string table,
// menus, accelerators, dialog templates and icon with these records, and
// registers them for its instance. The platform's loaders (LoadString,
// LoadMenu, DialogBox, ...) read them back by name or number.
#pragma once

#include <span>
#include <string_view>

#include "win/types.h"

struct StringResource {
    UINT id;
    std::string_view text;
};

struct MenuItemResource {
    std::string_view text; // empty with MF_SEPARATOR
    UINT id;               // command id; 0 for separators and popups
    UINT flags;            // MF_STRING, MF_SEPARATOR, MF_POPUP, MF_CHECKED, MF_GRAYED
    std::span<const MenuItemResource> popup; // the items of an MF_POPUP entry
};

struct MenuResource {
    std::string_view name;
    std::span<const MenuItemResource> items; // the menu bar
};

struct AccelResource {
    BYTE flags; // FVIRTKEY, FSHIFT, FCONTROL, FALT
    UINT key;   // a virtual key with FVIRTKEY, else a character
    UINT cmd;
};

struct AccelTableResource {
    std::string_view name;
    std::span<const AccelResource> entries;
};

enum class ControlKind { Static, Button, Icon };

// Positions and sizes are in dialog units: horizontal units are a quarter of
// the dialog font's average character width, vertical ones an eighth of its
// height.
struct DialogControlResource {
    ControlKind kind;
    int id;                // -1 for controls nobody addresses
    std::string_view text; // for an icon, the icon's resource name
    DWORD style;           // WS_*, SS_*, BS_*
    int x, y, cx, cy;
};

struct DialogResource {
    std::string_view name;
    DWORD style; // WS_POPUP, WS_VISIBLE, WS_CAPTION, WS_DLGFRAME, ...
    int x, y, cx, cy;
    std::string_view caption;
    std::span<const DialogControlResource> controls;
};

// A small image as text: one string per row, one character per pixel, each
// character mapped to a colour by the palette ("c#RRGGBB" entries, '.' is
// transparent unless the palette names it).
struct IconResource {
    std::string_view name;
    std::span<const std::string_view> palette; // e.g. "k#000000"
    std::span<const std::string_view> rows;
};

struct ResourceTable {
    std::span<const StringResource> strings;
    std::span<const MenuResource> menus;
    std::span<const AccelTableResource> accelerators;
    std::span<const DialogResource> dialogs;
    std::span<const IconResource> icons;
};

// Makes the table the resources of the instance; later lookups through that
// instance (or a window created with it) find them.
void RegisterResources(HINSTANCE instance, const ResourceTable& table);
