// The main window's list view: where rows are drawn, the scroll ranges, both
// scroll bars' codes, and the rebuild on activation.
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <span>
#include <string>
#include <vector>

#include "app/mainwnd.h"
#include "app/state.h"
#include "jobstore/joblist.h"
#include "link/link.h"
#include "support/app_fixture.h"
#include "win/windows.h"

namespace {

using namespace vx::app;
using platform::test::TextOutRecord;
using vxtest::TempHome;

// Checks the list view by filling a job folder, starting the program and sizing the window in
// whole rows and columns, then comparing recorded text output, scroll positions and invalid areas.
// Entry n stands in row n when nothing is scrolled. The vertical range ends at the line count plus
// 2 minus the visible rows, the horizontal one at the longest line plus 1 minus the visible
// columns. App.view holds the positions, and the window's own scroll bars have to agree with them.
class View : public vxtest::AppFixture {
  protected:
    // Jobs 001 … count titled "NNN" and the given filler, and the folders.
    void startWith(int count, const std::string& filler = " JOB",
                   const std::vector<std::string>& folders = {}) {
        // Jobs and folders are written before start(), so the first list already contains them. A
        // test that needs further files at the start writes them before calling this helper.
        for (int n = 1; n <= count; ++n) {
            char title[300];
            std::snprintf(title, sizeof title, "%03d%s", n, filler.c_str());
            char name[16];
            std::snprintf(name, sizeof name, "/%03d.vxo", n);
            TempHome::writeJob(jobFolder() + name, title);
        }
        for (const auto& f : folders) {
            TempHome::makeFolder(jobFolder() + "/" + f);
        }
        home.writeProfile("tov.ini",
                          vxtest::tovIni({"A=1,0,0,0,0,0,COM5:", "B=2,0,0,0,0,0,COM6:"}));
        ASSERT_TRUE(start());
        // Both sizes are factors in the expected coordinates, and one test divides by the line
        // height, so zero must stop the helper here.
        ASSERT_GT(App.view.lineHeight, 0);
        ASSERT_GT(App.view.charWidth, 0);
    }
    int lh() const { return App.view.lineHeight; }
    int cw() const { return App.view.charWidth; }
    // The code travels in wParam and the thumb position in the low word of lParam, cut to 16 bits.
    void vscroll(int code, int thumb = 0) {
        SendMessage(App.mainWindow, WM_VSCROLL, code, MAKELPARAM(static_cast<WORD>(thumb), 0));
    }
    void hscroll(int code, int thumb = 0) {
        SendMessage(App.mainWindow, WM_HSCROLL, code, MAKELPARAM(static_cast<WORD>(thumb), 0));
    }
    // Each case from its own start: the bar is first moved to `from` with the
    // thumb code that bar follows.
    struct ScrollCase {
        int from;
        int code;
        // Matters for the two thumb codes only; the other cases pass 0.
        int thumb;
        // The expected position, after it has been held within the range.
        int to;
    };
    void checkScrollCases(int bar, std::span<const ScrollCase> cases) {
        const bool vertical = bar == SB_VERT;
        // A reference, so each comparison below reads the position as the last message left it.
        const std::int16_t& pos = vertical ? App.view.vScrollPos : App.view.hScrollPos;
        const auto scroll = [&](int code, int thumb) {
            vertical ? vscroll(code, thumb) : hscroll(code, thumb);
        };
        for (const auto& c : cases) {
            // The bars differ here: the vertical one moves on SB_THUMBTRACK and ignores
            // SB_THUMBPOSITION, the horizontal one does the reverse. The wrong code would leave
            // the bar where the previous case ended.
            scroll(vertical ? SB_THUMBTRACK : SB_THUMBPOSITION, c.from);
            ASSERT_EQ(pos, c.from);
            scroll(c.code, c.thumb);
            EXPECT_EQ(pos, c.to) << "from " << c.from << " code " << c.code;
            EXPECT_EQ(GetScrollPos(App.mainWindow, bar), c.to) << "code " << c.code;
        }
    }
};

TEST_F(View, RowsStartOneRowDownAndOneColumnInWithABlankRowBeforeFolders) {
    startWith(2, " JOB", {"ARCHIVE", "OLD"});
    resizeRows(20, 60);
    const auto drawn = repaint();
    ASSERT_EQ(drawn.size(), 5u);
    // Two jobs, the blank row and two folders make the five records. A folder name is padded to 10
    // columns before its label, so ARCHIVE gets three blanks and OLD seven.
    const std::vector<std::string> texts = {"001 JOB", "002 JOB", " ", "ARCHIVE   - Directory -",
                                            "OLD       - Directory -"};
    for (std::size_t k = 0; k < drawn.size(); ++k) {
        EXPECT_EQ(drawn[k].text, texts[k]);
        EXPECT_EQ(drawn[k].x, cw());
        EXPECT_EQ(drawn[k].y, static_cast<int>(k + 1) * lh());
    }
}

TEST_F(View, AnEmptyTitleKeepsItsRowAndAJob254TakesTheBlankRow) {
    // A file holding a single zero byte gives a job with an empty title.
    TempHome::writeFile(jobFolder() + "/003.vxo", std::string(1, '\0'));
    TempHome::writeJob(jobFolder() + "/254.vxo", "254 LAST");
    startWith(1, " ONE", {"ZED"});
    resizeRows(20, 60);
    std::vector<std::pair<int, std::string>> rows;
    for (const auto& r : repaint()) {
        // Empty texts are dropped, but the row numbers keep the gap: job 003 owns row 2, so the
        // blank line still stands in row 3 and nothing moves up.
        if (!r.text.empty()) {
            rows.emplace_back(r.y / lh(), r.text);
        }
    }
    const std::vector<std::pair<int, std::string>> expected = {
        {1, "001 ONE"}, {3, " "}, {4, "254 LAST"}, {5, "ZED       - Directory -"}};
    EXPECT_EQ(rows, expected);
}

TEST_F(View, TenEntriesInFiveRowsScrollToSevenAndShowTheLastInTheFourthRow) {
    startWith(10);
    resizeRows(5, 60);
    // 10 lines plus 2 minus 5 visible rows.
    EXPECT_EQ(App.view.vScrollMax, 7);
    platform::test::scrollBarAction(App.mainWindow, SB_VERT, SB_BOTTOM);
    platform::test::pumpFor(10);
    EXPECT_EQ(App.view.vScrollPos, 7);
    EXPECT_EQ(GetScrollPos(App.mainWindow, SB_VERT), 7);
    const auto drawn = repaint();
    ASSERT_EQ(drawn.size(), 4u);
    for (int row = 0; row < 4; ++row) {
        char text[16];
        // Scrolled to 7, entry n stands in row n - 7: 007 in the top row, 010 in row 3, and the
        // fifth row stays empty.
        std::snprintf(text, sizeof text, "%03d JOB", 7 + row);
        EXPECT_EQ(drawn[row].text, text);
        EXPECT_EQ(drawn[row].y, row * lh());
    }
}

TEST_F(View, VerticalScrollCodes) {
    startWith(10);
    resizeRows(5, 60); // range 0 … 7, a page of 5 rows
    // Steps stop at the ends of the range: a page down from 5 gives 7 instead of 10, and a thumb
    // at 99 gives 7. An unknown code such as 42 leaves the position alone.
    const ScrollCase cases[] = {
        {0, SB_LINEDOWN, 0, 1},    {0, SB_LINEUP, 0, 0},
        {7, SB_LINEDOWN, 0, 7},    {0, SB_PAGEDOWN, 0, 5},
        {5, SB_PAGEDOWN, 0, 7},    {7, SB_PAGEUP, 0, 2},
        {2, SB_PAGEUP, 0, 0},      {4, SB_TOP, 0, 0},
        {1, SB_BOTTOM, 0, 7},      {0, SB_THUMBTRACK, 3, 3},
        {5, SB_THUMBTRACK, 99, 7}, {2, SB_THUMBPOSITION, 6, 2},
        {3, SB_ENDSCROLL, 0, 3},   {3, 42, 0, 3},
    };
    checkScrollCases(SB_VERT, cases);
}

TEST_F(View, HorizontalScrollCodes) {
    // The title has 31 characters and the longest line counts 2 more, so the range ends at 33 + 1
    // - 20 = 14.
    startWith(3, " " + std::string(27, 'W')); // longestLine 33
    resizeRows(10, 20);                       // range 0 … 14
    ASSERT_EQ(App.view.hScrollMax, 14);
    // A page is 8 columns whatever the width: 0 goes to 8, 8 stops at 14, and 14 goes back to 6.
    // SB_TOP and SB_BOTTOM do nothing on this bar.
    const ScrollCase cases[] = {
        {0, SB_LINEDOWN, 0, 1},      {0, SB_LINEUP, 0, 0},          {0, SB_PAGEDOWN, 0, 8},
        {8, SB_PAGEDOWN, 0, 14},     {14, SB_PAGEUP, 0, 6},         {3, SB_PAGEUP, 0, 0},
        {0, SB_THUMBPOSITION, 7, 7}, {2, SB_THUMBPOSITION, 99, 14}, {2, SB_THUMBTRACK, 9, 2},
        {5, SB_TOP, 0, 5},           {5, SB_BOTTOM, 0, 5},
    };
    checkScrollCases(SB_HORZ, cases);
    hscroll(SB_THUMBPOSITION, 3);
    const auto drawn = repaint();
    ASSERT_FALSE(drawn.empty());
    // Unscrolled text starts at column 1; scrolled by 3 it starts two columns left of the client
    // area.
    EXPECT_EQ(drawn[0].x, cw() * (1 - 3));
}

// Keys and the wheel as extensions: each gives what a scroll-bar code gives,
// through the window system, and nothing else changes.
TEST_F(View, KeysAndTheWheelScrollAsTheBarsDo) {
    startWith(20, " " + std::string(40, 'W'));
    // The ranges are 20 + 2 - 5 = 17 rows and, with 44 characters counted as 46, 46 + 1 - 20 = 27
    // columns.
    resizeRows(5, 20); // vertical 0 … 17, a page of 5 rows; horizontal 0 … 27
    ASSERT_EQ(App.view.vScrollMax, 17);
    const struct {
        const char* what;
        std::function<void()> input;
        int fromV, fromH, toV, toH;
    } cases[] = {
        {"Down", [] { platform::test::pressKey(App.mainWindow, VK_DOWN); }, 0, 0, 1, 0},
        {"Up", [] { platform::test::pressKey(App.mainWindow, VK_UP); }, 3, 0, 2, 0},
        {"PgDn", [] { platform::test::pressKey(App.mainWindow, VK_NEXT); }, 1, 0, 6, 0},
        {"PgUp", [] { platform::test::pressKey(App.mainWindow, VK_PRIOR); }, 6, 0, 1, 0},
        {"Home", [] { platform::test::pressKey(App.mainWindow, VK_HOME); }, 9, 4, 0, 4},
        {"End", [] { platform::test::pressKey(App.mainWindow, VK_END); }, 2, 4, 17, 4},
        {"Right", [] { platform::test::pressKey(App.mainWindow, VK_RIGHT); }, 2, 4, 2, 5},
        {"Left", [] { platform::test::pressKey(App.mainWindow, VK_LEFT); }, 2, 4, 2, 3},
        {"Left at 0", [] { platform::test::pressKey(App.mainWindow, VK_LEFT); }, 2, 0, 2, 0},
        {"a letter", [] { platform::test::pressKey(App.mainWindow, 'A'); }, 2, 4, 2, 4},
        {"a notch towards the user", [] { platform::test::turnWheel(App.mainWindow, -120); }, 0, 0,
         3, 0},
        {"a notch away", [] { platform::test::turnWheel(App.mainWindow, 120); }, 10, 0, 7, 0},
        {"two notches at the end", [] { platform::test::turnWheel(App.mainWindow, -240); }, 15, 0,
         17, 0},
        {"two half notches",
         [] {
             // Neither half turn fills a notch of 120. The first is kept and the second completes
             // it, which moves the list by the three rows of a whole notch.
             platform::test::turnWheel(App.mainWindow, -60);
             platform::test::turnWheel(App.mainWindow, -60);
         },
         0, 0, 3, 0},
        // Left over: the next half notch of this axis would make it whole.
        {"a half notch", [] { platform::test::turnWheel(App.mainWindow, -60); }, 0, 0, 0, 0},
        {"Shift and a notch", [] { platform::test::turnWheel(App.mainWindow, -120, FSHIFT); }, 0, 0,
         0, 3},
    };
    for (const auto& c : cases) {
        // Both bars are set before each input, so a key that wrongly moved the other axis would
        // show in the checks below.
        vscroll(SB_THUMBTRACK, c.fromV);
        hscroll(SB_THUMBPOSITION, c.fromH);
        platform::test::pumpFor(10);
        ASSERT_EQ(App.view.vScrollPos, c.fromV) << c.what;
        c.input();
        platform::test::pumpFor(10);
        EXPECT_EQ(App.view.vScrollPos, c.toV) << c.what;
        EXPECT_EQ(App.view.hScrollPos, c.toH) << c.what;
        EXPECT_EQ(GetScrollPos(App.mainWindow, SB_VERT), c.toV) << c.what;
        EXPECT_EQ(GetScrollPos(App.mainWindow, SB_HORZ), c.toH) << c.what;
    }
}

TEST_F(View, SidewaysScrollingMovesThePixelsAndLeavesOnlyTheUncoveredColumns) {
    startWith(3, " " + std::string(40, 'W'));
    resizeRows(10, 20);
    const int width = 20 * cw();
    const int height = 10 * lh();
    const struct {
        int code;
        int thumb;
        RECT uncovered;
    } cases[] = {
        {SB_LINEDOWN, 0, {width - cw(), 0, width, height}},
        {SB_PAGEDOWN, 0, {width - 8 * cw(), 0, width, height}},
        {SB_PAGEUP, 0, {0, 0, 8 * cw(), height}},
        {SB_LINEUP, 0, {0, 0, cw(), height}},
    };
    // From 5 the cases run through 6, 14, 6 and back to 5. None meets an end of the range, so each
    // strip has its full width.
    hscroll(SB_THUMBPOSITION, 5);
    for (const auto& c : cases) {
        // Paints whatever is still pending, so that the invalid area read after the scroll comes
        // from that scroll alone. A bottom of 0 means that nothing is invalid.
        UpdateWindow(App.mainWindow);
        ASSERT_EQ(platform::test::invalidBounds(App.mainWindow).bottom, 0);
        hscroll(c.code, c.thumb);
        const RECT got = platform::test::invalidBounds(App.mainWindow);
        EXPECT_EQ(got.left, c.uncovered.left) << "code " << c.code;
        EXPECT_EQ(got.right, c.uncovered.right) << "code " << c.code;
        EXPECT_EQ(got.top, c.uncovered.top) << "code " << c.code;
        EXPECT_EQ(got.bottom, c.uncovered.bottom) << "code " << c.code;
    }
}

TEST_F(View, ReachingTheRealScrollBarsMovesTheList) {
    startWith(10, " " + std::string(40, 'W'));
    resizeRows(5, 20);
    // Acts on the bars themselves instead of sending the message, so the path from the bar to the
    // window is tested too.
    platform::test::scrollBarAction(App.mainWindow, SB_VERT, SB_LINEDOWN);
    platform::test::scrollBarAction(App.mainWindow, SB_HORZ, SB_PAGEDOWN);
    platform::test::pumpFor(10);
    EXPECT_EQ(App.view.vScrollPos, 1);
    EXPECT_EQ(App.view.hScrollPos, 8);
}

TEST_F(View, BothBarsDisappearWhenTheListFits) {
    startWith(4, " TITLE"); // lineCount 4, longestLine 11
    // The smallest size without bars: 4 + 2 - 6 and 11 + 1 - 12 are both 0. One row and one column
    // less make both ranges 1, and the bars come back.
    resizeRows(6, 12);
    EXPECT_EQ(App.view.vScrollMax, 0);
    EXPECT_EQ(App.view.hScrollMax, 0);
    EXPECT_FALSE(platform::test::scrollBarVisible(App.mainWindow, SB_VERT));
    EXPECT_FALSE(platform::test::scrollBarVisible(App.mainWindow, SB_HORZ));
    resizeRows(5, 11);
    EXPECT_EQ(App.view.vScrollMax, 1);
    EXPECT_EQ(App.view.hScrollMax, 1);
    EXPECT_TRUE(platform::test::scrollBarVisible(App.mainWindow, SB_VERT));
    EXPECT_TRUE(platform::test::scrollBarVisible(App.mainWindow, SB_HORZ));
}

TEST_F(View, AClientLessThanOneRowHighStillPagesByOneRow) {
    startWith(10);
    // Half a row holds no whole row, so a page counted from the height alone would be 0 and the
    // page codes would not move the list.
    platform::test::resizeClient(App.mainWindow, 60 * cw(), lh() / 2);
    platform::test::pumpFor(10);
    vscroll(SB_PAGEDOWN);
    EXPECT_EQ(App.view.vScrollPos, 1);
    vscroll(SB_PAGEUP);
    EXPECT_EQ(App.view.vScrollPos, 0);
}

TEST_F(View, AShorterListPullsTheScrolledWindowBackAtTheNextPaint) {
    startWith(10);
    resizeRows(5, 60);
    vscroll(SB_BOTTOM);
    ASSERT_EQ(App.view.vScrollPos, 7);
    // Takes away the last five jobs while the window still stands at 7, beyond the new end of the
    // range, 5 + 2 - 5 = 2.
    for (int n = 6; n <= 10; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "/%03d.vxo", n);
        std::remove((jobFolder() + name).c_str());
    }
    // Activation rebuilds the list from the folder; the position is checked after the repaint,
    // which brings it back to 2.
    SendMessage(App.mainWindow, WM_ACTIVATEAPP, 1, 0);
    const auto drawn = repaint();
    EXPECT_EQ(App.view.vScrollMax, 2);
    EXPECT_EQ(App.view.vScrollPos, 2);
    EXPECT_EQ(GetScrollPos(App.mainWindow, SB_VERT), 2);
    ASSERT_EQ(drawn.size(), 4u); // slots 1 … 4 from the top row
    EXPECT_EQ(drawn.front().text, "002 JOB");
    EXPECT_EQ(drawn.front().y, 0);
}

TEST_F(View, OnlyRowsInTheUpdateRectangleAreDrawn) {
    startWith(10);
    resizeRows(12, 60);
    // Clears the pending paint before recording starts, so that only the rectangle below causes
    // output.
    UpdateWindow(App.mainWindow);
    platform::test::startTextOutRecording();
    // Covers row 2 exactly. Its bottom edge is also the top of row 3, which is why 003 is drawn
    // along with 002.
    const RECT third{0, 2 * lh(), 60 * cw(), 3 * lh()};
    InvalidateRect(App.mainWindow, &third, TRUE);
    UpdateWindow(App.mainWindow);
    std::vector<std::string> texts;
    for (const auto& r : platform::test::takeTextOutRecords()) {
        texts.push_back(r.text);
    }
    // The slots whose rows meet the rectangle's top and bottom lines.
    EXPECT_EQ(texts, (std::vector<std::string>{"002 JOB", "003 JOB"}));
}

TEST_F(View, ScrollingRepaintsOnlyTheUncoveredRows) {
    startWith(10);
    resizeRows(5, 60);
    UpdateWindow(App.mainWindow);
    platform::test::startTextOutRecording();
    vscroll(SB_LINEDOWN); // moves the pixels and paints at once
    const auto drawn = platform::test::takeTextOutRecords();
    ASSERT_FALSE(drawn.empty());
    for (const auto& r : drawn) {
        // One line down uncovers row 4 of the rows 0 to 4. The limit of three line heights leaves
        // one row of margin above it.
        EXPECT_GE(r.y, 3 * lh()) << r.text; // nothing above the uncovered bottom row
    }
    // Nothing is left to paint, so the scroll message itself did the painting.
    EXPECT_EQ(platform::test::invalidBounds(App.mainWindow).bottom, 0);
}

TEST_F(View, ActivationRebuildsAndRepaintsDeactivationDoesNot) {
    startWith(2);
    resizeRows(10, 60);
    UpdateWindow(App.mainWindow);
    TempHome::writeJob(jobFolder() + "/003.vxo", "003 NEW");
    platform::test::setApplicationActive(false);
    platform::test::pumpFor(20);
    // The new file is already in the folder, but losing activation neither reads it nor
    // invalidates the window.
    EXPECT_EQ(vx::jobstore::JobList.lineCount, 2);
    EXPECT_EQ(platform::test::invalidBounds(App.mainWindow).bottom, 0);

    platform::test::startTextOutRecording();
    platform::test::setApplicationActive(true);
    platform::test::pumpUntil([] { return vx::jobstore::JobList.lineCount == 3; }, 1000);
    // The list can be complete before the window is painted; taking the records without this
    // second wait could miss the output.
    platform::test::pumpUntil(
        [] { return platform::test::invalidBounds(App.mainWindow).bottom == 0; }, 1000);
    std::vector<std::string> texts;
    for (const auto& r : platform::test::takeTextOutRecords()) {
        texts.push_back(r.text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"001 JOB", "002 JOB", "003 NEW"}));
}

TEST_F(View, AnyTimerStopsTheLinkTimerAndRunsAStep) {
    startWith(1);
    // Five seconds are long enough that the timer does not run out during the test, so only the
    // message below can have stopped it.
    SetTimer(App.mainWindow, vx::link::LINK_TIMER, 5000, nullptr);
    // 77 is not the link timer's id, yet the window treats the message as its step, so a timer
    // message counts here whatever its id.
    SendMessage(App.mainWindow, WM_TIMER, 77, 0);
    EXPECT_FALSE(platform::test::timerInterval(App.mainWindow, vx::link::LINK_TIMER).has_value());
}

} // namespace
