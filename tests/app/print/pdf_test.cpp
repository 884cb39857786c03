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

namespace {

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Cancel pressed while the first page is produced: the file that was there
// stays as it was, a new one is never made, and no spool file is left behind.
TEST(PrintToPdf, CancelLeavesTheFolderAsItWas) {
    for (const bool earlier : {true, false}) {
        SCOPED_TRACE(earlier ? "an earlier printout" : "no earlier printout");
        vxtest::PrintBench bench(vxtest::recorderPage(10, 20),
                                 "PDF Printer,PDF,C:\\PRINTS\\JOBS.PDF");
        const std::string folder = vxtest::TempHome::makeFolder(bench.home.driveC() + "/PRINTS");
        const std::string pdf = folder + "/JOBS.PDF";
        if (earlier) {
            vxtest::TempHome::writeFile(pdf, "the earlier printout");
        }
        std::vector<vxtest::ListLine> list;
        for (int i = 1; i <= 120; ++i) {
            list.push_back({i, "JOB " + std::to_string(i)});
        }
        bench.setList(list);
        bench.runFromPump(
            [] { platform::test::clickButton(vx::app::App.print.cancelDialog, IDCANCEL); });

        vx::app::PrintDirectory();

        EXPECT_EQ(vx::app::App.print.cancelled, 1);
        if (earlier) {
            EXPECT_EQ(vxtest::TempHome::readFile(pdf), "the earlier printout");
            EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"JOBS.PDF"});
        } else {
            EXPECT_TRUE(folderEntries(folder).empty());
        }
    }
}

// A finished printout replaces the earlier one whole, with its permissions.
TEST(PrintToPdf, PrintoutReplacesTheEarlierFile) {
    vxtest::PrintBench bench(vxtest::recorderPage(10, 20), "PDF Printer,PDF,C:\\PRINTS\\JOBS.PDF");
    const std::string folder = vxtest::TempHome::makeFolder(bench.home.driveC() + "/PRINTS");
    const std::string pdf = folder + "/JOBS.PDF";
    vxtest::TempHome::writeFile(pdf, "the earlier printout");
    fs::permissions(pdf, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    bench.setList({{1, "001 FRONT PANEL"}});

    vx::app::PrintDirectory();

    EXPECT_EQ(pdfTextLines(pdf),
              (std::vector<std::string>{"Vessaro: C:\\VESSAROS", "001 FRONT PANEL"}));
    EXPECT_EQ(fs::status(pdf).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"JOBS.PDF"});
}

} // namespace
