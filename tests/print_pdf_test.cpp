// Printing the job list for real on the PDF printer of win.ini, read back
// with the poppler tools.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "jobstore/print.h"
#include "support/printing.h"

namespace {

namespace fs = std::filesystem;

const int isolated = [] { return setenv("CUPS_SERVER", "/nonexistent/vessaro/cups.sock", 1); }();

std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            out.append(buffer, n);
        }
        pclose(pipe);
    }
    return out;
}

int pageCount(const std::string& pdf) {
    return std::atoi(run("pdfinfo '" + pdf + "' | sed -n 's/^Pages: *//p'").c_str());
}

// The non-empty lines of one page, as pdftotext lays them out.
std::vector<std::string> pageLines(const std::string& pdf, int page) {
    std::istringstream text(run("pdftotext -layout -f " + std::to_string(page) + " -l " +
                                std::to_string(page) + " '" + pdf + "' -"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) {
        if (line.find_first_not_of(" \f") != std::string::npos) {
            // pdftotext keeps the page's left margin as blanks.
            lines.push_back(line.substr(line.find_first_not_of(' ')));
        }
    }
    return lines;
}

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

    vx::jobstore::PrintDirectory();

    const std::string pdf = bench.home.driveC() + "/PRINTS/JOBS.PDF";
    ASSERT_TRUE(fs::exists(pdf));
    EXPECT_TRUE(platform::test::takeMessageBoxes().empty());
    const int linesPerPage = vx::jobstore::PrintState.linesPerPage;
    ASSERT_GE(linesPerPage, 40);
    // Header and blank line on every page, linesPerPage - 2 list lines per page.
    const int listLines = 70 + 2; // the blank line before the folder, and the folder
    const int pages = (listLines + linesPerPage - 3) / (linesPerPage - 2);
    EXPECT_EQ(pageCount(pdf), pages);

    std::vector<std::string> printed;
    for (int p = 1; p <= pages; ++p) {
        const auto lines = pageLines(pdf, p);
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
        run("pdftoppm -png -r 60 -f 1 -l 1 '" + pdf + "' '" + std::string(keep) + "/jobs'");
    }
}

} // namespace
