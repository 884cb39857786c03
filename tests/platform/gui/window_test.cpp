// Frame windows: creation and showing, closing and destruction, painting
// into the back buffer, scrolling, scroll bars, keys and activation.
#include <cstdio>
#include <cstring>

#include "support/gui_fixture.h"

namespace {

using vxtest::GuiTest;

// Exercises frame windows from creation to destruction and compares both the messages that reach
// the window procedure and the pixels in its client area. The usual path is to make a window, act
// on it through the window calls or through the simulated user, pump the queue where a message is
// posted, and then read the recorded messages. A handler that returns a value answers a message
// itself, while nullopt lets it go on to the default handling. Drawing tests measure the font and
// the client area first, because neither has a size fixed in advance. The records run on through a
// test, so a test with several steps clears them between.
class Windows : public GuiTest {
  protected:
    // Pixels are compared as whole 32-bit values, so the top byte has to be full in both colours.
    static constexpr std::uint32_t WHITE = 0xFFFFFFFF;
    static constexpr std::uint32_t BLACK = 0xFF000000;

    static int clientWidth(HWND hwnd) {
        RECT r;
        GetClientRect(hwnd, &r);
        // The client area starts at 0, 0, so its right edge is its width.
        return r.right;
    }
    static int clientHeight(HWND hwnd) {
        RECT r;
        GetClientRect(hwnd, &r);
        return r.bottom;
    }
    static TEXTMETRIC metrics(HWND hwnd) {
        TEXTMETRIC tm;
        const HDC dc = GetDC(hwnd);
        GetTextMetrics(dc, &tm);
        // The context is given back before returning; the metrics are a copy and stay valid.
        ReleaseDC(hwnd, dc);
        return tm;
    }
    // Fills the client area with white, then draws the text at (x, y).
    static void drawOnWhite(HWND hwnd, int x, int y, const char* text) {
        // TRUE asks for the background to be erased, and BeginPaint does it over the whole client
        // area. That fill is the white that the ink checks compare with.
        InvalidateRect(hwnd, nullptr, TRUE);
        PAINTSTRUCT ps;
        const HDC dc = BeginPaint(hwnd, &ps);
        TextOut(dc, x, y, text, static_cast<int>(std::strlen(text)));
        EndPaint(hwnd, &ps);
    }
    // Looks at x0 up to but not including x1; a pixel of any shade but pure white counts as ink.
    static bool rowHasInk(HWND hwnd, int y, int x0, int x1) {
        for (int x = x0; x < x1; ++x) {
            if (platform::test::clientPixel(hwnd, x, y) != WHITE) {
                return true;
            }
        }
        return false;
    }
    // A copy of one pixel column from top to bottom, for comparing the picture before and after a
    // change.
    static std::vector<std::uint32_t> column(HWND hwnd, int x) {
        std::vector<std::uint32_t> out;
        for (int y = 0; y < clientHeight(hwnd); ++y) {
            out.push_back(platform::test::clientPixel(hwnd, x, y));
        }
        return out;
    }
};

TEST_F(Windows, CreateSendsCreateBeforeReturningAndTheFirstShowSizesAndActivates) {
    static bool createdSeenBeforeReturn = false;
    static HWND made = 0;
    // A static keeps its value when the test is repeated in one process, so it is cleared before
    // the handler looks at it.
    made = 0;
    handler() = [](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_CREATE) {
            // CreateWindow's result is stored only after the call returns, so a zero here proves
            // that WM_CREATE came from within the call.
            createdSeenBeforeReturn = made == 0;
        }
        return std::nullopt;
    };
    // Created directly and not with makeWindow, because the state before the first show is part of
    // the test.
    made = CreateWindow(CLASS_NAME, "Caption", WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_HSCROLL,
                        CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, 0, 0, 1, nullptr);
    ASSERT_NE(made, 0);
    EXPECT_TRUE(createdSeenBeforeReturn);
    EXPECT_FALSE(platform::test::isVisible(made));
    EXPECT_TRUE(seenOf(WM_SIZE).empty());

    ShowWindow(made, SW_SHOWNORMAL);
    // Nothing is pumped between the show and this line, so the messages must have been sent during
    // ShowWindow itself.
    const auto sizes = seenOf(WM_SIZE);
    ASSERT_EQ(sizes.size(), 1u); // at once, before the first paint
    EXPECT_EQ(LOWORD(sizes[0].lParam), clientWidth(made));
    EXPECT_EQ(HIWORD(sizes[0].lParam), clientHeight(made));
    EXPECT_GT(clientWidth(made), 100); // the window system chose a size
    const auto activations = seenOf(WM_ACTIVATEAPP);
    ASSERT_EQ(activations.size(), 1u);
    EXPECT_EQ(activations[0].wParam, static_cast<WPARAM>(TRUE));
    EXPECT_TRUE(platform::test::isVisible(made));
    // The first show leaves the client area invalid over its full width, which is what makes the
    // first paint happen.
    EXPECT_EQ(platform::test::invalidBounds(made).right, clientWidth(made));
}

TEST_F(Windows, ACreateThatFailsLeavesNoWindow) {
    handler() = [](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        // An answer of -1 to WM_CREATE calls the creation off: the caller gets 0 and no window may
        // be left behind.
        return message == WM_CREATE ? std::optional<LRESULT>(-1) : std::nullopt;
    };
    EXPECT_EQ(CreateWindow(CLASS_NAME, "x", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, 0, 0, 1, nullptr),
              0);
    EXPECT_TRUE(platform::test::topLevelWindows().empty());
    EXPECT_EQ(
        CreateWindow("NoSuchClass", "x", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, 0, 0, 1, nullptr), 0);
    // Only the name matters here: the fixture has already registered a class under it, so the call
    // has to be refused.
    WNDCLASS again;
    again.lpfnWndProc = DefWindowProc;
    again.lpszClassName = CLASS_NAME;
    EXPECT_FALSE(RegisterClass(&again)); // the name is taken
}

TEST_F(Windows, TheClientAreaLeavesOutTheMenuBarAndTheScrollBars) {
    const HWND plain = makeWindow(WS_OVERLAPPEDWINDOW);
    const HWND full = makeWindow(WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_HSCROLL, MENU_CLASS_NAME);
    EXPECT_NE(GetMenu(full), 0);
    EXPECT_EQ(GetMenu(plain), 0);
    const RECT outer = platform::test::windowRect(full);
    // The outer rectangle includes the bars, and the client area has to be smaller in both
    // directions.
    EXPECT_LT(clientWidth(full), outer.right - outer.left);
    EXPECT_LT(clientHeight(full), outer.bottom - outer.top);
    EXPECT_TRUE(platform::test::scrollBarVisible(full, SB_VERT));
    EXPECT_FALSE(platform::test::scrollBarVisible(plain, SB_VERT));
}

TEST_F(Windows, CaptionTextRoundTripsAndIsCutToTheBuffer) {
    const HWND hwnd = makeWindow();
    SetWindowText(hwnd, "Vessaro - C:\\VESSAROS");
    char buffer[160];
    // 7 characters for the name, 3 for the dash with its blanks and 11 for the folder make 21, the
    // final zero not counted.
    EXPECT_EQ(GetWindowText(hwnd, buffer, sizeof buffer), 21);
    EXPECT_STREQ(buffer, "Vessaro - C:\\VESSAROS");
    char small[8];
    // Eight bytes leave room for seven characters and the zero.
    EXPECT_EQ(GetWindowText(hwnd, small, sizeof small), 7);
    EXPECT_STREQ(small, "Vessaro");
}

TEST_F(Windows, TheCloseButtonAsksTheProgramAndDefWindowProcDestroys) {
    const HWND hwnd = makeWindow();
    platform::test::requestClose(hwnd);
    EXPECT_TRUE(IsWindow(hwnd)); // nothing happens inside the window system
    platform::test::pumpFor(20);
    // The handler leaves WM_CLOSE alone, so it reaches DefWindowProc, and that is what destroys
    // the window.
    EXPECT_EQ(seenOf(WM_CLOSE).size(), 1u);
    EXPECT_EQ(seenOf(WM_DESTROY).size(), 1u);
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(Windows, AWindowThatIgnoresCloseStays) {
    const HWND hwnd = makeWindow();
    handler() = [](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        // Any answer keeps WM_CLOSE from DefWindowProc, and without that call nothing destroys the
        // window.
        return message == WM_CLOSE ? std::optional<LRESULT>(0) : std::nullopt;
    };
    platform::test::requestClose(hwnd);
    platform::test::pumpFor(20);
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_TRUE(platform::test::isVisible(hwnd));
}

TEST_F(Windows, DestroyTakesTimersAndOwnedDialogsAlong) {
    const HWND hwnd = makeWindow();
    // Owned by the window, so it has to go when its owner goes.
    const HWND status = CreateDialog(1, "R_HAPPEN", hwnd, nullptr);
    ASSERT_NE(status, 0);
    SetTimer(hwnd, 1234, 100, nullptr);
    EXPECT_TRUE(DestroyWindow(hwnd));
    EXPECT_FALSE(IsWindow(status));
    EXPECT_FALSE(platform::test::timerInterval(hwnd, 1234).has_value());
    EXPECT_TRUE(platform::test::topLevelWindows().empty());
    // The handle is already dead, and a second call must say so and do no more.
    EXPECT_FALSE(DestroyWindow(hwnd));
    // Stale handles are refused everywhere.
    EXPECT_EQ(GetDC(hwnd), 0);
    EXPECT_FALSE(ShowWindow(hwnd, SW_SHOW));
}

TEST_F(Windows, DefWindowProcAnswers) {
    const HWND hwnd = makeWindow();
    // The default agrees to the end of the session, so a window that wants to refuse has to answer
    // for itself.
    EXPECT_EQ(DefWindowProc(hwnd, WM_QUERYENDSESSION, 0, 0), TRUE);
    EXPECT_EQ(DefWindowProc(hwnd, WM_SYSCOMMAND, 0, 0), 0);
    // Gives WM_PAINT something to validate. A default that left the region invalid would be asked
    // to paint again and again.
    InvalidateRect(hwnd, nullptr, FALSE);
    EXPECT_EQ(DefWindowProc(hwnd, WM_PAINT, 0, 0), 0);
    EXPECT_EQ(platform::test::invalidBounds(hwnd).right, 0); // validated
}

TEST_F(Windows, BeginPaintGivesTheBoundsOfTheInvalidRegionAndErasesIt) {
    const HWND hwnd = makeWindow();
    // The line of text crosses the left edge of the first rectangle, so one pixel row can show
    // both erased and kept ink.
    drawOnWhite(hwnd, 0, 0, "XXXXXXXXXXXXXXXXXXXX");
    const RECT a{10, 5, 30, 15};
    const RECT b{50, 40, 60, 45};
    InvalidateRect(hwnd, &a, TRUE);
    InvalidateRect(hwnd, &b, FALSE);
    // The bounds enclose both rectangles, 10 to 60 across and 5 to 45 down, although most of that
    // area is still valid.
    const RECT bounds = platform::test::invalidBounds(hwnd);
    EXPECT_EQ(bounds.left, 10);
    EXPECT_EQ(bounds.top, 5);
    EXPECT_EQ(bounds.right, 60);
    EXPECT_EQ(bounds.bottom, 45);
    PAINTSTRUCT ps;
    const HDC dc = BeginPaint(hwnd, &ps);
    EXPECT_NE(dc, 0);
    EXPECT_EQ(ps.rcPaint.left, 10);
    EXPECT_EQ(ps.rcPaint.bottom, 45);
    EXPECT_FALSE(ps.fErase); // the class background did it
    // The invalid part of the old text is gone, the rest is still there.
    EXPECT_FALSE(rowHasInk(hwnd, 8, 10, 30));
    EXPECT_TRUE(rowHasInk(hwnd, 8, 0, 10));
    EndPaint(hwnd, &ps);
    // An empty region has bounds of zero, so the right edge alone tells that nothing is left to
    // paint.
    EXPECT_EQ(platform::test::invalidBounds(hwnd).right, 0);
    EXPECT_EQ(GetTextMetrics(dc, nullptr), FALSE);
    TEXTMETRIC tm;
    EXPECT_FALSE(GetTextMetrics(dc, &tm)); // released with EndPaint
}

TEST_F(Windows, ValidateRectTakesOnlyItsPart) {
    const HWND hwnd = makeWindow();
    // Drops whatever is still invalid from the window's creation, so that only the rectangles
    // below count.
    ValidateRect(hwnd, nullptr);
    const RECT all{0, 0, 100, 100};
    const RECT top{0, 0, 100, 50};
    InvalidateRect(hwnd, &all, FALSE);
    ValidateRect(hwnd, &top);
    const RECT left = platform::test::invalidBounds(hwnd);
    // Rows 0 to 49 are taken out of 0 to 99, so what remains starts at 50.
    EXPECT_EQ(left.top, 50);
    EXPECT_EQ(left.bottom, 100);
}

TEST_F(Windows, TextIsBlackOnWhiteInAFixedPitchFont) {
    const HWND hwnd = makeWindow();
    const TEXTMETRIC tm = metrics(hwnd);
    ASSERT_GT(tm.tmHeight, 0);
    ASSERT_GT(tm.tmAveCharWidth, 0);
    EXPECT_GE(tm.tmExternalLeading, 0);
    // Ten narrow letters and ten wide ones end in the same column.
    drawOnWhite(hwnd, 0, 0, "iiiiiiiiii");
    const HDC dc = GetDC(hwnd);
    // Drawn one line lower without erasing, so the first line stays and the two can be compared.
    TextOut(dc, 0, tm.tmHeight, "MMMMMMMMMM", 10);
    ReleaseDC(hwnd, dc);
    // The rightmost column with ink in one line of text, or -1 if there is none. It looks 20
    // average widths far, twice what ten letters need, so that letters running too wide are
    // noticed.
    auto lastInk = [&](int top) {
        int last = -1;
        for (int y = top; y < top + tm.tmHeight; ++y) {
            for (int x = 0; x < 20 * tm.tmAveCharWidth; ++x) {
                if (platform::test::clientPixel(hwnd, x, y) != WHITE) {
                    last = std::max(last, x);
                }
            }
        }
        return last;
    };
    const int narrow = lastInk(0);
    const int wide = lastInk(tm.tmHeight);
    // The tenth letter must end inside the tenth cell. With cells 8 pixels wide, the last ink lies
    // from 72 to 79; the wide letters may touch one column more, up to 80.
    EXPECT_GE(narrow, 9 * tm.tmAveCharWidth);
    EXPECT_LT(narrow, 10 * tm.tmAveCharWidth);
    EXPECT_GE(wide, 9 * tm.tmAveCharWidth);
    EXPECT_LT(wide, 10 * tm.tmAveCharWidth + 1);
    bool sawBlack = false;
    for (int x = 0; x < 10 * tm.tmAveCharWidth && !sawBlack; ++x) {
        for (int y = tm.tmHeight; y < 2 * tm.tmHeight && !sawBlack; ++y) {
            // One pure black pixel is enough, since the edges of letters may have other shades;
            // both loops stop at the first.
            sawBlack = platform::test::clientPixel(hwnd, x, y) == BLACK;
        }
    }
    EXPECT_TRUE(sawBlack);
}

TEST_F(Windows, TextOutIsRecordedOnEveryContextEvenAStaleOne) {
    const HWND hwnd = makeWindow();
    platform::test::startTextOutRecording();
    const HDC dc = GetDC(hwnd);
    // The length is 7 although the text has 9 characters, and the record must hold just the 7.
    EXPECT_TRUE(TextOut(dc, 3, 4, "001 JOBXX", 7));
    ReleaseDC(hwnd, dc);
    // The context is already released, so the call fails, but it is still recorded.
    EXPECT_FALSE(TextOut(dc, 5, 6, "late", 4));
    const auto records = platform::test::takeTextOutRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].hdc, dc);
    EXPECT_EQ(records[0].x, 3);
    EXPECT_EQ(records[0].y, 4);
    EXPECT_EQ(records[0].text, "001 JOB");
    EXPECT_EQ(records[1].text, "late");
    // Taking the records also empties the list.
    EXPECT_TRUE(platform::test::takeTextOutRecords().empty());
}

struct ScrollCase {
    const char* name;
    // Pixels by which the contents move; negative values move them left or up.
    int dx;
    int dy;
};

TEST_F(Windows, ScrollWindowMovesThePixelsAndInvalidatesOnlyTheUncoveredStrip) {
    const ScrollCase cases[] = {
        {"up", 0, -20}, {"down", 0, 20}, {"left", -16, 0}, {"right", 16, 0}};
    for (const ScrollCase& c : cases) {
        SCOPED_TRACE(c.name);
        // No scroll bars, so the client area keeps its size while it is scrolled.
        const HWND hwnd = makeWindow(WS_OVERLAPPEDWINDOW);
        const TEXTMETRIC tm = metrics(hwnd);
        InvalidateRect(hwnd, nullptr, TRUE);
        PAINTSTRUCT ps;
        const HDC dc = BeginPaint(hwnd, &ps);
        for (int row = 0; row * tm.tmHeight < clientHeight(hwnd); ++row) {
            char text[64];
            // Each row gets its own number at both ends, so a shift by the wrong number of lines
            // cannot pass for the right one.
            std::snprintf(text, sizeof text, "%03d ABCDEFGHIJKLMNOPQRSTUVWXYZ%d", row, row * 7);
            TextOut(dc, 0, row * tm.tmHeight, text, static_cast<int>(std::strlen(text)));
        }
        EndPaint(hwnd, &ps);
        const int w = clientWidth(hwnd);
        const int h = clientHeight(hwnd);
        // A copy of the client area, row after row: pixel x, y is at y * w + x.
        std::vector<std::uint32_t> before(static_cast<std::size_t>(w * h));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                before[static_cast<std::size_t>(y * w + x)] =
                    platform::test::clientPixel(hwnd, x, y);
            }
        }
        ScrollWindow(hwnd, c.dx, c.dy, nullptr, nullptr);
        // Every pixel that stayed inside moved by (dx, dy).
        int mismatches = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // The place the pixel came from. When scrolling up by 20, row 0 must now show what
                // was row 20, and the lowest 20 rows have no source inside the window and are
                // passed over.
                const int sx = x - c.dx;
                const int sy = y - c.dy;
                if (sx >= 0 && sx < w && sy >= 0 && sy < h &&
                    platform::test::clientPixel(hwnd, x, y) !=
                        before[static_cast<std::size_t>(sy * w + sx)]) {
                    ++mismatches;
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
        const RECT strip = platform::test::invalidBounds(hwnd);
        // The strip lies on the side the contents moved away from. With a height of 200, scrolling
        // up by 20 uncovers rows 180 to 199 over the full width, and scrolling right by 16
        // uncovers columns 0 to 15 over the full height.
        const RECT expected{c.dx < 0 ? w + c.dx : 0, c.dy < 0 ? h + c.dy : 0, c.dx > 0 ? c.dx : w,
                            c.dy > 0 ? c.dy : h};
        EXPECT_EQ(strip.left, c.dx == 0 ? 0 : expected.left);
        EXPECT_EQ(strip.top, c.dy == 0 ? 0 : expected.top);
        EXPECT_EQ(strip.right, c.dx == 0 ? w : expected.right);
        EXPECT_EQ(strip.bottom, c.dy == 0 ? h : expected.bottom);
        // Each direction starts with a fresh window that nothing has scrolled yet.
        DestroyWindow(hwnd);
    }
}

TEST_F(Windows, AnEmptyRangeHidesTheBarAndTheClientGrowsByIt) {
    for (int bar : {SB_VERT, SB_HORZ}) {
        SCOPED_TRACE(bar == SB_VERT ? "vertical" : "horizontal");
        const HWND hwnd = makeWindow();
        ASSERT_TRUE(platform::test::scrollBarVisible(hwnd, bar));
        const int width = clientWidth(hwnd);
        const int height = clientHeight(hwnd);
        // A range whose two ends are equal leaves nothing to scroll, and that hides the bar at
        // once.
        SetScrollRange(hwnd, bar, 0, 0, FALSE);
        EXPECT_FALSE(platform::test::scrollBarVisible(hwnd, bar));
        platform::test::pumpFor(20);
        // Only the last WM_SIZE is compared, as it has to carry the size the client area ends up
        // with.
        const auto sizes = seenOf(WM_SIZE);
        ASSERT_FALSE(sizes.empty());
        if (bar == SB_VERT) {
            // Taking away the vertical bar gives width only, and the horizontal one gives height
            // only.
            EXPECT_GT(LOWORD(sizes.back().lParam), width);
            EXPECT_EQ(HIWORD(sizes.back().lParam), height);
        } else {
            EXPECT_EQ(LOWORD(sizes.back().lParam), width);
            EXPECT_GT(HIWORD(sizes.back().lParam), height);
        }
        EXPECT_EQ(LOWORD(sizes.back().lParam), clientWidth(hwnd));
        EXPECT_EQ(HIWORD(sizes.back().lParam), clientHeight(hwnd));
        // A range again brings the bar back, and the client shrinks again.
        seen().clear();
        SetScrollRange(hwnd, bar, 0, 7, FALSE);
        EXPECT_TRUE(platform::test::scrollBarVisible(hwnd, bar));
        platform::test::pumpFor(20);
        EXPECT_EQ(clientWidth(hwnd), width);
        EXPECT_EQ(clientHeight(hwnd), height);
        EXPECT_FALSE(seenOf(WM_SIZE).empty());
        DestroyWindow(hwnd);
    }
}

// A bar shown and hidden again moves no pixel that stayed in view, and the
// strip it uncovers is the background at once, not what lay there before.
TEST_F(Windows, ABarShownAndHiddenAgainUncoversABlankStrip) {
    const HWND hwnd = makeWindow();
    SetScrollRange(hwnd, SB_HORZ, 0, 0, FALSE);
    // Measured while the vertical bar is still there; the next call takes it away, and the
    // difference to the wide size is the strip that the bar covers.
    const int narrow = clientWidth(hwnd);
    SetScrollRange(hwnd, SB_VERT, 0, 0, FALSE);
    platform::test::pumpFor(20);
    const int wide = clientWidth(hwnd);
    ASSERT_LT(narrow, wide);
    const TEXTMETRIC tm = metrics(hwnd);
    // Starts three letters before the narrow edge, so that twelve letters run across the edge into
    // the strip.
    const int left = narrow - 3 * tm.tmAveCharWidth;
    drawOnWhite(hwnd, left, 4, "XXXXXXXXXXXX");
    const int row = 4 + tm.tmHeight / 2;
    // The strip must hold ink before the bar covers it, or finding it blank afterwards would mean
    // nothing.
    ASSERT_TRUE(rowHasInk(hwnd, row, narrow, wide));

    SetScrollRange(hwnd, SB_VERT, 0, 7, FALSE);
    ASSERT_EQ(clientWidth(hwnd), narrow);
    // The last column that stays in view beside the bar, copied before the bar goes again.
    const std::vector<std::uint32_t> kept = column(hwnd, narrow - 1);
    SetScrollRange(hwnd, SB_VERT, 0, 0, FALSE);
    ASSERT_EQ(clientWidth(hwnd), wide);
    // The bar took its strip out of the client area, so the letters drawn there must not come back
    // with it, while those left of the edge stay.
    EXPECT_FALSE(rowHasInk(hwnd, row, narrow, wide));
    EXPECT_EQ(column(hwnd, narrow - 1), kept);
    EXPECT_TRUE(rowHasInk(hwnd, row, left, narrow));
}

TEST_F(Windows, ScrollPositionsStayInTheRange) {
    const HWND hwnd = makeWindow();
    SetScrollRange(hwnd, SB_VERT, 0, 7, FALSE);
    EXPECT_EQ(SetScrollPos(hwnd, SB_VERT, 5, TRUE), 0);
    // The result is the position before the call, 5, while 99 is cut to the upper end of the
    // range, 7.
    EXPECT_EQ(SetScrollPos(hwnd, SB_VERT, 99, TRUE), 5);
    EXPECT_EQ(GetScrollPos(hwnd, SB_VERT), 7);
    SetScrollRange(hwnd, SB_VERT, 0, 3, FALSE);
    // Shrinking the range to 0 to 3 pulls the position of 7 down with it.
    EXPECT_EQ(GetScrollPos(hwnd, SB_VERT), 3);
    int lo = -1;
    int hi = -1;
    GetScrollRange(hwnd, SB_VERT, &lo, &hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 3);
}

struct BarActionCase {
    int code;
    int bar;
};

TEST_F(Windows, RealScrollBarActionsArriveAsScrollCodesThenEndScroll) {
    const BarActionCase cases[] = {
        {SB_LINEUP, SB_VERT},   {SB_LINEDOWN, SB_VERT}, {SB_PAGEUP, SB_VERT},
        {SB_PAGEDOWN, SB_VERT}, {SB_TOP, SB_VERT},      {SB_BOTTOM, SB_VERT},
        {SB_LINEUP, SB_HORZ},   {SB_LINEDOWN, SB_HORZ}, {SB_PAGEDOWN, SB_HORZ},
    };
    const HWND hwnd = makeWindow();
    SetScrollRange(hwnd, SB_VERT, 0, 20, FALSE);
    SetScrollRange(hwnd, SB_HORZ, 0, 20, FALSE);
    for (const BarActionCase& c : cases) {
        SCOPED_TRACE(c.code);
        // The middle of the range, so that each action has room to move in either direction.
        SetScrollPos(hwnd, c.bar, 10, TRUE);
        seen().clear();
        platform::test::scrollBarAction(hwnd, c.bar, c.code);
        platform::test::pumpFor(10);
        const auto got = seenOf(c.bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL);
        // One message carries the code and a second one tells that the scrolling is over.
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].wParam, static_cast<WPARAM>(c.code));
        EXPECT_EQ(got[1].wParam, static_cast<WPARAM>(SB_ENDSCROLL));
        // The program did not move the thumb: it stays.
        EXPECT_EQ(GetScrollPos(hwnd, c.bar), 10);
    }
}

TEST_F(Windows, DraggingTheThumbTracksAndReportsTheReleasePosition) {
    const HWND hwnd = makeWindow();
    SetScrollRange(hwnd, SB_VERT, 0, 20, FALSE);
    platform::test::dragScrollThumb(hwnd, SB_VERT, 12);
    platform::test::pumpFor(10);
    const auto got = seenOf(WM_VSCROLL);
    // One drag gives three messages: the thumb under way, the place where it was let go, and the
    // end. The first two carry the position in the low word of lParam.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].wParam, static_cast<WPARAM>(SB_THUMBTRACK));
    EXPECT_EQ(LOWORD(got[0].lParam), 12);
    EXPECT_EQ(got[1].wParam, static_cast<WPARAM>(SB_THUMBPOSITION));
    EXPECT_EQ(LOWORD(got[1].lParam), 12);
    EXPECT_EQ(got[2].wParam, static_cast<WPARAM>(SB_ENDSCROLL));
    // Nobody set the position: after the scrolling the thumb shows the old one.
    EXPECT_EQ(GetScrollPos(hwnd, SB_VERT), 0);
    seen().clear();
    // Putting the thumb back must not itself count as scrolling, so another round of the queue
    // brings nothing.
    platform::test::pumpFor(10);
    EXPECT_TRUE(seenOf(WM_VSCROLL).empty());
}

TEST_F(Windows, KeysReachTheQueueAsVirtualKeysAndTranslateToCharacters) {
    const HWND hwnd = makeWindow();
    platform::test::pressKey(hwnd, VK_F2);
    platform::test::pressKey(hwnd, 'A');
    platform::test::pressKey(hwnd, VK_NEXT);
    platform::test::pumpFor(10);
    const auto downs = seenOf(WM_KEYDOWN);
    ASSERT_EQ(downs.size(), 3u);
    EXPECT_EQ(downs[0].wParam, VK_F2);
    // WM_KEYDOWN carries the key, which is the capital A whatever the case typed. Only that key
    // gives a character, a small a since Shift is not held; F2 and the page key give none.
    EXPECT_EQ(downs[1].wParam, static_cast<WPARAM>('A'));
    EXPECT_EQ(downs[2].wParam, VK_NEXT);
    const auto chars = seenOf(WM_CHAR);
    ASSERT_EQ(chars.size(), 1u);
    EXPECT_EQ(chars[0].wParam, static_cast<WPARAM>('a'));
    EXPECT_EQ(GetFocus(), hwnd);
    // A disabled window gets no keys.
    seen().clear();
    EnableWindow(hwnd, FALSE);
    platform::test::pressKey(hwnd, VK_F2);
    platform::test::pumpFor(10);
    EXPECT_TRUE(seenOf(WM_KEYDOWN).empty());
}

TEST_F(Windows, ActivationChangesReachEveryTopLevelWindowOnce) {
    const HWND first = makeWindow();
    const HWND second = makeWindow();
    platform::test::setApplicationActive(false);
    // The second call changes nothing, so each window must still be told just once.
    platform::test::setApplicationActive(false);
    platform::test::pumpFor(10);
    auto got = seenOf(WM_ACTIVATEAPP);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].hwnd, first);
    EXPECT_EQ(got[1].hwnd, second);
    EXPECT_EQ(got[0].wParam, static_cast<WPARAM>(FALSE));
    seen().clear();
    // A flip back and forth before the queue looks reaches nobody.
    platform::test::setApplicationActive(true);
    // Changes are noticed when the queue is next looked at. By then the state is again the one the
    // windows were last told, so there is nothing to report.
    platform::test::setApplicationActive(false);
    platform::test::pumpFor(10);
    EXPECT_TRUE(seenOf(WM_ACTIVATEAPP).empty());
    platform::test::setApplicationActive(true);
    platform::test::pumpFor(10);
    got = seenOf(WM_ACTIVATEAPP);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].wParam, static_cast<WPARAM>(TRUE));
}

TEST_F(Windows, ResizingSendsTheNewClientSizeAndInvalidatesEverything) {
    const HWND hwnd = makeWindow(WS_OVERLAPPEDWINDOW);
    // Clears the region first, so the painting seen below comes from the resize.
    ValidateRect(hwnd, nullptr);
    platform::test::resizeClient(hwnd, 300, 120);
    EXPECT_EQ(clientWidth(hwnd), 300);
    EXPECT_EQ(clientHeight(hwnd), 120);
    const auto sizes = seenOf(WM_SIZE);
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(LOWORD(sizes.back().lParam), 300);
    EXPECT_EQ(HIWORD(sizes.back().lParam), 120);
    // The class redraws everything on a change of size.
    EXPECT_FALSE(seenOf(WM_PAINT).empty());
}

TEST_F(Windows, TheBufferShowsInTheWindowImage) {
    const HWND hwnd = makeWindow(WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_HSCROLL, MENU_CLASS_NAME);
    drawOnWhite(hwnd, 8, 8, "Vessaro");
    const std::string path = ::testing::TempDir() + "/vx-window.png";
    EXPECT_TRUE(platform::test::saveWindowImage(hwnd, path));
    // Writes to the same path as the call before, so a single file is left to remove.
    EXPECT_TRUE(platform::test::saveClientImage(hwnd, path));
    std::remove(path.c_str());
}

} // namespace
