// The program's resources as the platform loads them: strings, the menu,
// the accelerators, the three dialog templates, the icon, and the module
// definition.
#include <array>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "res/ids.h"
#include "res/resources.h"
#include "support/gui_fixture.h"
#include "support/paths.h"

namespace {

using vxtest::GuiTest;

// Checks the resource data by two routes: directly in the tables behind programResources(), and
// through loading calls such as LoadString, LoadMenu and LoadIcon. A dialog test fetches its
// template by name, compares style and rectangle, then passes a table of expected controls to
// expectControls, which compares them in order. The icon is checked first as rows of characters
// with a palette, then as pixels of the loaded handle. The module definition is read as plain text
// from the source tree.
class Resources : public GuiTest {
  protected:
    static const DialogResource& dialog(std::string_view name) {
        for (const DialogResource& d : vx::res::programResources().dialogs) {
            if (d.name == name) {
                return d;
            }
        }
        ADD_FAILURE() << "no dialog " << name;
        // Static because the function returns a reference, which would dangle if it named a local.
        // A missing name is reported as a non-fatal failure, and the caller carries on with an
        // empty template.
        static const DialogResource none{};
        return none;
    }
};

// The size is what the call is told about the buffer, terminator included. The count is the
// expected return value, terminator excluded.
struct StringCase {
    UINT id;
    int size;
    const char* text;
    int count;
};

TEST_F(Resources, LoadStringCopiesAtMostSizeMinusOneAndTerminates) {
    // For string 801, size 4 leaves room for three letters and the terminator, so "Ves" and 3.
    // Size 1 has room for the terminator alone, so an empty string and 0, the same answer an
    // unknown id gives.
    const StringCase cases[] = {
        {801, 80, "Vessaro", 7},  {808, 80, " - Communicatons Error", 22},
        {816, 80, "De&vices", 8}, {9006, 80, "Cannot create directory", 23},
        {801, 4, "Ves", 3},       {801, 8, "Vessaro", 7}, // exactly fits
        {801, 1, "", 0},          {802, 80, "", 0},       // no such string
    };
    for (const StringCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " size " + std::to_string(c.size));
        char buffer[96];
        // The buffer is larger than the biggest size in the table, 80, so the byte at index c.size
        // exists and still holds this filler unless the call writes too far.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(LoadString(1, c.id, buffer, c.size), c.count);
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(buffer[c.size], 'x'); // nothing written past the buffer
    }
    EXPECT_EQ(LoadString(1, 801, nullptr, 80), 0);
}

TEST_F(Resources, TheMenuIsExactlyTheDirectoryPopup) {
    const HMENU bar = LoadMenu(1, "R_MENU");
    ASSERT_EQ(GetMenuItemCount(bar), 1);
    char text[80];
    GetMenuString(bar, 0, text, sizeof text, MF_BYPOSITION);
    EXPECT_STREQ(text, "&Directory");
    const MenuResource& menu = vx::res::programResources().menus[0];
    ASSERT_EQ(menu.items.size(), 1u);
    const auto popup = menu.items[0].popup;
    struct Item {
        UINT id;
        UINT flags;
        std::string_view text;
    };
    // Separators are entries of their own with id 0 and no text, so they count towards the six and
    // their places are checked too.
    const Item expected[] = {{100, MF_STRING, "&Change Directory..."},
                             {101, MF_STRING, "C&reate Directory..."},
                             {0, MF_SEPARATOR, ""},
                             {103, MF_STRING, "&Print Directory"},
                             {0, MF_SEPARATOR, ""},
                             {102, MF_STRING, "A&bout Vessaro..."}};
    // Must stop the test on a mismatch, because the loop indexes both lists with the same i.
    ASSERT_EQ(popup.size(), std::size(expected));
    for (std::size_t i = 0; i < popup.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(popup[i].id, expected[i].id);
        EXPECT_EQ(popup[i].flags, expected[i].flags);
        EXPECT_EQ(popup[i].text, expected[i].text);
    }
}

TEST_F(Resources, F2AndF3AreTheFolderCommandsWithoutModifiers) {
    const auto tables = vx::res::programResources().accelerators;
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].name, "R_ACCEL");
    ASSERT_EQ(tables[0].entries.size(), 2u);
    // Compared for equality, not as a bit test: a shift, control or alt bit beside FVIRTKEY would
    // fail here. The commands 100 and 101 are the ids of the first two menu items.
    EXPECT_EQ(tables[0].entries[0].flags, FVIRTKEY);
    EXPECT_EQ(tables[0].entries[0].key, VK_F2);
    EXPECT_EQ(tables[0].entries[0].cmd, 100u);
    EXPECT_EQ(tables[0].entries[1].flags, FVIRTKEY);
    EXPECT_EQ(tables[0].entries[1].key, VK_F3);
    EXPECT_EQ(tables[0].entries[1].cmd, 101u);
}

struct ControlExpect {
    ControlKind kind;
    int id;
    std::string_view text;
    DWORD kindStyle; // SS_ or BS_ bits
    int x, y, cx, cy;
};

// Order matters: control i is compared with entry i, so a template with the same controls in
// another order fails. The count is asserted first to keep the indexing within both lists.
void expectControls(const DialogResource& d, std::span<const ControlExpect> expected) {
    ASSERT_EQ(d.controls.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const DialogControlResource& c = d.controls[i];
        EXPECT_EQ(c.kind, expected[i].kind);
        EXPECT_EQ(c.id, expected[i].id);
        EXPECT_EQ(c.text, expected[i].text);
        // The low four bits hold the static or button type. SS_CENTER and BS_DEFPUSHBUTTON are
        // both 1 there, so the kind compared above is what tells them apart.
        EXPECT_EQ(c.style & 0x0F, expected[i].kindStyle);
        EXPECT_TRUE(c.style & WS_CHILD);
        EXPECT_TRUE(c.style & WS_VISIBLE);
        EXPECT_EQ(c.x, expected[i].x);
        EXPECT_EQ(c.y, expected[i].y);
        EXPECT_EQ(c.cx, expected[i].cx);
        EXPECT_EQ(c.cy, expected[i].cy);
    }
}

TEST_F(Resources, TheStatusDialog) {
    const DialogResource& d = dialog("R_HAPPEN");
    EXPECT_EQ(d.style, WS_POPUP | WS_VISIBLE | WS_CAPTION);
    EXPECT_FALSE(d.style & WS_SYSMENU);
    EXPECT_EQ(d.caption, "Vessaro Status");
    // Taller than the classic 29 units by the line of bytes under the text.
    EXPECT_EQ((std::array{d.x, d.y, d.cx, d.cy}), (std::array{134, 140, 163, 36}));
    // The first text ends at 9 + 12 = 21 and the second starts at 22, ending at 32 inside the
    // height of 36.
    const ControlExpect controls[] = {{ControlKind::Static, 200, "", SS_LEFT, 6, 9, 151, 12},
                                      {ControlKind::Static, 201, "", SS_LEFT, 6, 22, 151, 10}};
    expectControls(d, controls);
}

TEST_F(Resources, TheCancelDialogOfThePrintout) {
    const DialogResource& d = dialog("R_ABORTDLG");
    EXPECT_EQ(d.style, WS_POPUP | WS_VISIBLE | WS_CAPTION);
    EXPECT_EQ(d.caption, "Vessaro");
    EXPECT_EQ((std::array{d.x, d.y, d.cx, d.cy}), (std::array{22, 20, 90, 64}));
    // The button is centred: 29 units on the left, 32 wide, 29 left over out of 90. The texts span
    // the full width and rely on SS_CENTER.
    const ControlExpect controls[] = {
        {ControlKind::Button, 2, "Cancel", BS_DEFPUSHBUTTON, 29, 44, 32, 14},
        {ControlKind::Static, -1, "Sending", SS_CENTER, 0, 8, 90, 8},
        {ControlKind::Static, 9000, "text", SS_CENTER, 0, 18, 90, 8},
        {ControlKind::Static, -1, "to print spooler.", SS_CENTER, 0, 28, 90, 8},
    };
    expectControls(d, controls);
    // These bits lie outside the four that expectControls masks, so they need their own checks.
    EXPECT_TRUE(d.controls[0].style & WS_TABSTOP);
    EXPECT_TRUE(d.controls[0].style & WS_GROUP);
}

TEST_F(Resources, TheAboutBox) {
    const DialogResource& d = dialog("R_ABOUTBOX");
    EXPECT_EQ(d.style, WS_POPUP | WS_VISIBLE | WS_DLGFRAME);
    // WS_CAPTION is made of WS_BORDER and WS_DLGFRAME, so a plain bit test would be true for this
    // frame. Comparing with the whole mask shows that the border half is absent.
    EXPECT_NE(d.style & WS_CAPTION, WS_CAPTION);
    EXPECT_EQ((std::array{d.x, d.y, d.cx, d.cy}), (std::array{20, 17, 155, 76}));
    // Needed before the table below, which reads controls 0 and 4.
    ASSERT_EQ(d.controls.size(), 6u);
    // Texts 0 and 4 are taken from the template itself, so comparing them proves nothing; the
    // checks after expectControls require just that they are not empty.
    const ControlExpect fixed[] = {
        {ControlKind::Static, -1, d.controls[0].text, SS_CENTER, 15, 5, 120, 8},
        {ControlKind::Icon, -1, "R_ICON", SS_ICON, 9, 23, 16, 17},
        {ControlKind::Static, -1, "Vessaro Application", SS_CENTER, 25, 14, 105, 8},
        {ControlKind::Static, -1, "     v3.51", SS_CENTER, 43, 34, 70, 8},
        {ControlKind::Static, -1, d.controls[4].text, SS_CENTER, 39, 47, 85, 9},
        {ControlKind::Button, 1, "&Ok", BS_DEFPUSHBUTTON, 61, 59, 32, 14},
    };
    expectControls(d, fixed);
    EXPECT_FALSE(d.controls[0].text.empty()); // the maker's name
    EXPECT_FALSE(d.controls[4].text.empty());
}

TEST_F(Resources, TheIconIsThirtyTwoSquareInItsPalette) {
    const auto icons = vx::res::programResources().icons;
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].name, "R_ICON");
    // The dot stands for transparent and needs no palette entry, so it is known from the start.
    std::set<char> known{'.'};
    for (std::string_view entry : icons[0].palette) {
        ASSERT_EQ(entry.size(), 8u) << entry; // "c#RRGGBB"
        ASSERT_EQ(entry[1], '#');
        known.insert(entry[0]);
    }
    ASSERT_EQ(icons[0].rows.size(), 32u);
    std::set<char> used;
    for (std::string_view row : icons[0].rows) {
        EXPECT_EQ(row.size(), 32u) << row;
        for (char c : row) {
            EXPECT_TRUE(known.count(c)) << "'" << c << "' has no colour";
            used.insert(c);
        }
    }
    EXPECT_GE(used.size(), 4u); // a picture, not a blot
    EXPECT_NE(LoadIcon(1, "R_ICON"), 0);
    // Loading twice gives the same handle, not a second icon.
    EXPECT_EQ(LoadIcon(1, "R_ICON"), LoadIcon(1, "R_ICON"));
    EXPECT_EQ(LoadIcon(1, "NO_ICON"), 0);
}

TEST_F(Resources, TheLoadedIconHasThePalettesColours) {
    const HICON icon = LoadIcon(1, "R_ICON");
    const auto& rows = vx::res::programResources().icons[0].rows;
    const auto& palette = vx::res::programResources().icons[0].palette;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const char c = rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
            std::uint32_t expected = 0; // transparent
            for (std::string_view entry : palette) {
                if (entry[0] == c) {
                    // The key character and '#' are skipped and the rest is read as hex, then made
                    // opaque: "a#102030" becomes 0xFF102030.
                    expected = 0xFF000000u | std::stoul(std::string(entry.substr(2)), nullptr, 16);
                }
            }
            ASSERT_EQ(platform::test::iconPixel(icon, x, y), expected) << x << "," << y;
        }
    }
}

TEST_F(Resources, TheModuleDefinitionNamesTheModuleAndTheFiveProcedures) {
    std::ifstream in(vxtest::sourceDir() + "/res/vxo.def");
    ASSERT_TRUE(in);
    std::stringstream all;
    all << in.rdbuf();
    const std::string def = all.str();
    EXPECT_NE(def.find("NAME         VXO"), std::string::npos);
    for (const char* name : {"VX_MWNDO", "VX_ABOX", "VX_HAPPEN", "PRTABORTPROC", "PRTABORTDLG"}) {
        // The four spaces are part of the search, so the name has to appear indented, as an entry
        // in a list.
        EXPECT_NE(def.find(std::string("    ") + name), std::string::npos) << name;
    }
}

} // namespace
