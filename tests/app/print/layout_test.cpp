// Which text goes on which line of which page, over the recording printer.
#include <gtest/gtest.h>

#include "app/print.h"
#include "app/state.h"
#include "support/printing.h"
#include "win/gdi.h"

namespace {

using platform::test::PrintoutState;
using vxtest::ListLine;
using Pages = std::vector<std::vector<std::string>>;

// The list number that marks a folder line. The first line carrying it gets a blank line in front
// on the printout, whatever its text says.
constexpr int FOLDER = 254;
const std::string H = "Vessaro: C:\\VESSAROS"; // the page header
// One space, not an empty string: page texts are compared exactly, so a blank line must have been
// sent to the printer as a space.
const std::string B = " ";                     // a blank line

struct LayoutCase {
    const char* name;
    // Counts the header and the blank under it, so a page holds linesPerPage - 2 list lines: 8 of
    // them for 10.
    int linesPerPage;
    int charsPerLine;
    std::vector<ListLine> list;
    Pages pages;
};

// The texts are short enough not to wrap at the widths used here, and the numbers stay far below
// 254, so none of these lines counts as a folder.
std::vector<ListLine> numbered(int count, int first = 1) {
    std::vector<ListLine> lines;
    for (int i = 0; i < count; ++i) {
        lines.push_back({first + i, "JOB " + std::to_string(first + i)});
    }
    return lines;
}

std::vector<std::string> texts(const std::vector<ListLine>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
        out.push_back(line.text);
    }
    return out;
}

// Takes its lines by value, so putting the header and its blank in front leaves the caller's
// vector as it was.
std::vector<std::string> page(std::vector<std::string> lines) {
    lines.insert(lines.begin(), {H, B});
    return lines;
}

const std::vector<LayoutCase>& layoutCases() {
    static const std::vector<LayoutCase> cases = [] {
        std::vector<LayoutCase> c;
        // An empty list still prints one page, with the header and its blank line alone.
        c.push_back({"EmptyList", 10, 20, {}, {{H, B}}});
        c.push_back({"JobsOnly",
                     10,
                     20,
                     {{1, "001 FIRST"}, {2, "002 SECOND"}},
                     {{H, B, "001 FIRST", "002 SECOND"}}});
        // With no job in front, the separating blank is still printed, so two blanks follow each
        // other: the header's and the folders'.
        c.push_back({"FoldersOnly",
                     10,
                     30,
                     {{FOLDER, "ARCHIVE   - Directory -"}, {FOLDER, "OLD       - Directory -"}},
                     {{H, B, B, "ARCHIVE   - Directory -", "OLD       - Directory -"}}});
        c.push_back({"BlankBeforeFirstFolderOnly",
                     12,
                     30,
                     {{1, "001 A"},
                      {2, "002 B"},
                      {FOLDER, "ARCHIVE   - Directory -"},
                      {FOLDER, "OLD       - Directory -"},
                      {FOLDER, "SPARE     - Directory -"}},
                     {{H, B, "001 A", "002 B", B, "ARCHIVE   - Directory -",
                       "OLD       - Directory -", "SPARE     - Directory -"}}});
        // A job file numbered 254 carries the folder number: the blank line
        // goes in front of it, as it does in the main window.
        c.push_back({"JobNumbered254TakesTheBlank",
                     10,
                     30,
                     {{1, "001 A"}, {FOLDER, "254 ODD"}, {FOLDER, "ARCHIVE   - Directory -"}},
                     {{H, B, "001 A", B, "254 ODD", "ARCHIVE   - Directory -"}}});
        // The text has exactly 20 characters, the width itself, so the limit is inclusive and
        // nothing wraps.
        c.push_back({"LengthEqualToWidthFits",
                     10,
                     20,
                     {{1, "ABCDEFGHIJKLMNOPQRST"}},
                     {{H, B, "ABCDEFGHIJKLMNOPQRST"}}});
        c.push_back({"OneMoreCharacterWraps",
                     10,
                     20,
                     {{1, "ABCDEFGHIJKLMNOPQRSTU"}},
                     {{H, B, "ABCDEFGHIJKLMNOPQRST", "    U"}}});
        // The limit falls inside DELTA. The nearest space before it is the 17th character; it
        // stays at the end of the first line, and the rest follows after four spaces.
        c.push_back({"WrapAfterNearestSpace",
                     10,
                     20,
                     {{1, "ALPHA BETA GAMMA DELTA EPSILON"}},
                     {{H, B, "ALPHA BETA GAMMA ", "    DELTA EPSILON"}}});
        c.push_back({"HardCutWithoutSpaceOrComma",
                     10,
                     20,
                     {{1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"}},
                     {{H, B, "ABCDEFGHIJKLMNOPQRST", "    UVWXYZ"}}});
        // The blank after the comma goes to the continuation line unchanged.
        c.push_back({"WrapAfterComma",
                     10,
                     11,
                     {{1, "RED, GREEN, BLUE"}},
                     {{H, B, "RED, GREEN,", "     BLUE"}}});
        // Seven characters are looked at: a space at the seventh breaks,
        // one at the eighth does not.
        c.push_back({"SpaceSevenBeforeLimitBreaks",
                     10,
                     20,
                     {{1, "ABCDEFGHIJKLM OPQRSTUVWX"}},
                     {{H, B, "ABCDEFGHIJKLM ", "    OPQRSTUVWX"}}});
        // The space is the 13th character, and only the 14th to the 20th are looked at, so the
        // line is cut at the full 20.
        c.push_back({"SpaceEightBeforeLimitIsCut",
                     10,
                     20,
                     {{1, "ABCDEFGHIJKL NOPQRSTUVWX"}},
                     {{H, B, "ABCDEFGHIJKL NOPQRST", "    UVWX"}}});
        // The space is the 15th character and the comma the 17th. The one closer to the limit ends
        // the line, whichever of the two it is.
        c.push_back({"NearestOfSpaceAndCommaWins",
                     10,
                     20,
                     {{1, "ABCDEFGHIJKLMN P,RSTUVWX"}},
                     {{H, B, "ABCDEFGHIJKLMN P,", "    RSTUVWX"}}});
        // The four spaces count towards the width: the 19 characters left after the first break
        // make 23 with them, so they wrap again. The indent does not grow on the third line.
        c.push_back({"ContinuationWrappedAgainKeepsFourSpaces",
                     10,
                     20,
                     {{1, "AAAA BBBB CCCC DDDD EEEE FFFF GGGG HHHH"}},
                     {{H, B, "AAAA BBBB CCCC DDDD ", "    EEEE FFFF GGGG ", "    HHHH"}}});
        {
            // Eight list lines fill the first page, so the ninth stands alone on the second.
            const auto list = numbered(9);
            auto first = texts(list);
            const std::string ninth = first.back();
            first.pop_back();
            c.push_back(
                {"NinthLineOfTenLinePageOpensPageTwo", 10, 20, list, {page(first), page({ninth})}});
        }
        {
            // The break after the last line already printed the next header.
            const auto list = numbered(8);
            c.push_back({"LastLineOnLastLineOfPage", 10, 20, list, {page(texts(list)), {H, B}}});
        }
        {
            auto list = numbered(7);
            // Seven jobs leave one free line. The first 20 characters take it and the remainder
            // goes below the next page's header, still with its four spaces.
            list.push_back({8, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"});
            auto first = texts(numbered(7));
            first.push_back("ABCDEFGHIJKLMNOPQRST");
            c.push_back({"WrappedEntryContinuesOnNextPage",
                         10,
                         20,
                         list,
                         {page(first), page({"    UVWXYZ"})}});
        }
        {
            // Three pages; the blank line before the folders falls on a
            // page's last line.
            auto list = numbered(15);
            // Page one takes 8 jobs and page two the other 7, which leaves its tenth line for the
            // blank. The width is 30 because this folder text has 23 characters and would wrap at
            // 20.
            list.push_back({FOLDER, "ARCHIVE   - Directory -"});
            auto t = texts(numbered(15));
            Pages pages;
            pages.push_back(page({t.begin(), t.begin() + 8}));
            pages.push_back(page({t.begin() + 8, t.end()}));
            pages.back().push_back(B);
            pages.push_back(page({"ARCHIVE   - Directory -"}));
            c.push_back({"BlankLineOnLastLineOfPage", 10, 30, list, pages});
        }
        // With one list line to a page, each line fills its page and starts the next, so a page
        // with only the header follows the last line.
        c.push_back({"ThreeLinePageHoldsOneListLine",
                     3,
                     20,
                     {{1, "ONE"}, {2, "TWO"}},
                     {{H, B, "ONE"}, {H, B, "TWO"}, {H, B}}});
        return c;
    }();
    return cases;
}

class PrintLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(PrintLayout, LinesLandOnTheirPagesAndPositions) {
    const LayoutCase& c = GetParam();
    vxtest::PrintBench bench(vxtest::recorderPage(c.linesPerPage, c.charsPerLine));
    bench.setList(c.list);

    vx::app::PrintDirectory();

    // The expected pages hold only for these measures, so a wrong page measurement shows here and
    // not just as misplaced text.
    EXPECT_EQ(vx::app::App.print.linesPerPage, c.linesPerPage);
    EXPECT_EQ(vx::app::App.print.charsPerLine, c.charsPerLine);
    ASSERT_EQ(bench.log->printouts.size(), 1u);
    const auto& printout = bench.log->printouts.front();
    EXPECT_EQ(printout.state, PrintoutState::Delivered);
    EXPECT_EQ(printout.name, "Vessaro");
    EXPECT_EQ(vxtest::pageTexts(printout), c.pages);
    for (std::size_t p = 0; p < printout.pages.size(); ++p) {
        for (std::size_t k = 0; k < printout.pages[p].size(); ++k) {
            const auto& line = printout.pages[p][k];
            EXPECT_EQ(line.x, 0) << "page " << p + 1 << " line " << k + 1;
            // The first line sits one full step down, not at 0. Continuation lines also start at x
            // 0, because their indent is made of spaces in the text.
            EXPECT_EQ(line.y, vxtest::RECORDER_LINE_STEP * static_cast<int>(k + 1))
                << "page " << p + 1 << " line " << k + 1;
        }
    }
    // One NEWFRAME per page, the last one from the end of the list.
    std::vector<int> expected{SETABORTPROC, STARTDOC, GETPHYSPAGESIZE};
    // Adds as many NEWFRAMEs as there are pages. An empty list thus expects SETABORTPROC,
    // STARTDOC, GETPHYSPAGESIZE, one NEWFRAME and ENDDOC, in that order and with nothing between.
    expected.insert(expected.end(), c.pages.size(), NEWFRAME);
    expected.push_back(ENDDOC);
    EXPECT_EQ(bench.log->escapes, expected);
    EXPECT_TRUE(platform::test::takeMessageBoxes().empty());
}

// The case name becomes part of the test name, so it must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Table, PrintLayout, ::testing::ValuesIn(layoutCases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
