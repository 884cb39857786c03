// Printing the job list for real on the PDF printer of win.ini, read back
// with the poppler tools.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/print.h"
#include "app/state.h"
#include "support/printing.h"

namespace {

namespace fs = std::filesystem;

const int isolated = vxtest::isolateFromPrintServers();

using vxtest::commandOutput;
using vxtest::pdfPageCount;
using vxtest::pdfTextLines;

TEST(PrintToPdf, JobListReadsBackPageByPage) {
    vxtest::PrintBench bench(vxtest::recorderPage(10, 20), "PDF Printer,PDF,C:\\PRINTS\\JOBS.PDF");
    vxtest::TempHome::makeFolder(bench.home.driveC() + "/PRINTS");
    std::vector<vxtest::ListLine> list;
    for (int i = 1; i <= 70; ++i) {
        char title[40];
        std::snprintf(title, sizeof title, "%03d PANEL %d", i, i * 7);
        list.push_back({i, title});
    }
    list.push_back({254, "ARCHIVE   - Directory -"});
    bench.setList(list);

    vx::app::PrintDirectory();

    const std::string pdf = bench.home.driveC() + "/PRINTS/JOBS.PDF";
    ASSERT_TRUE(fs::exists(pdf));
    EXPECT_TRUE(platform::test::takeMessageBoxes().empty());
    const int linesPerPage = vx::app::App.print.linesPerPage;
    ASSERT_GE(linesPerPage, 40);
    // Header and blank line on every page, linesPerPage - 2 list lines per page.
    const int listLines = 70 + 2; // the blank line before the folder, and the folder
    const int pages = (listLines + linesPerPage - 3) / (linesPerPage - 2);
    EXPECT_EQ(pdfPageCount(pdf), pages);

    std::vector<std::string> printed;
    for (int p = 1; p <= pages; ++p) {
        const auto lines = pdfTextLines(pdf, p);
        ASSERT_FALSE(lines.empty()) << "page " << p;
        EXPECT_EQ(lines.front(), "Vessaro: C:\\VESSAROS") << "page " << p;
        printed.insert(printed.end(), lines.begin() + 1, lines.end());
    }
    ASSERT_EQ(printed.size(), 71u);
    for (int i = 0; i < 70; ++i) {
        EXPECT_EQ(printed[i], list[i].text);
    }
    EXPECT_EQ(printed[70], "ARCHIVE   - Directory -");

    // A look at the first page, for the eye (kept when VX_KEEP_PNG names a folder).
    if (const char* keep = std::getenv("VX_KEEP_PNG")) {
        commandOutput("pdftoppm -png -r 60 -f 1 -l 1 '" + pdf + "' '" + std::string(keep) +
                      "/jobs'");
    }
}

} // namespace
