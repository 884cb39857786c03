// Printer device contexts: the drivers CreateDC knows, the escapes, and the
// PDF file that the "PDF" driver writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/home.h"
#include "support/printing.h"
#include "testing/testing.h"
#include "win/gdi.h"
#include "win/user.h"

namespace {

namespace fs = std::filesystem;
using platform::test::PrintoutState;

// An initialiser at namespace scope does its work while the program starts up, ahead of the tests
// that open CUPS contexts.
const int isolated = vxtest::isolateFromPrintServers();

using vxtest::commandOutput;

// The escape takes the name with its length, not counting the terminator: 7 for the default name.
int startDoc(HDC hdc, const char* name = "Vessaro") {
    return Escape(hdc, STARTDOC, static_cast<int>(std::char_traits<char>::length(name)), name,
                  nullptr);
}

struct DriverCase {
    const char* name;
    const char* driver;
    const char* device;
    const char* port;
    bool gives; // a device context
};

// Case in the driver name does not matter, but a trailing blank does. PDF cannot do without a
// port, as that is the file to write; CUPS needs a device, which is the queue, and can do without
// a port.
const DriverCase driverCases[] = {
    {"Pdf", "PDF", "PDF Printer", "C:\\OUT.PDF", true},
    {"PdfLowerCase", "pdf", "PDF Printer", "C:\\OUT.PDF", true},
    {"PdfWithoutPort", "PDF", "PDF Printer", nullptr, false},
    {"PdfEmptyPort", "PDF", "PDF Printer", "", false},
    {"Cups", "CUPS", "Office", "LPT1:", true},
    {"CupsMixedCase", "Cups", "Office", nullptr, true},
    {"CupsWithoutQueueName", "CUPS", "", "LPT1:", false},
    {"CupsNullQueueName", "CUPS", nullptr, "LPT1:", false},
    {"UnknownDriver", "HPPCL", "LaserJet", "LPT1:", false},
    {"NoDriver", nullptr, "LaserJet", "LPT1:", false},
    {"DriverWithBlank", "PDF ", "PDF Printer", "C:\\OUT.PDF", false},
};

class PrinterDriver : public ::testing::TestWithParam<DriverCase> {
  protected:
    // Every case has its own fixture and with it its own home, whose drive C holds the paths named
    // in the ports.
    vxtest::TempHome home;
};

TEST_P(PrinterDriver, CreateDcKnowsItsDrivers) {
    const DriverCase& c = GetParam();
    const HDC hdc = CreateDC(c.driver, c.device, c.port, nullptr);
    // A context says nothing yet about the destination: no queue or file is tried until STARTDOC.
    EXPECT_EQ(hdc != 0, c.gives);
    if (hdc != 0) {
        // The metrics must be there before a document is started, since a caller lays out its
        // pages with them.
        TEXTMETRIC tm{};
        EXPECT_TRUE(GetTextMetrics(hdc, &tm));
        EXPECT_GT(tm.tmHeight, 0);
        EXPECT_GT(tm.tmAveCharWidth, 0);
        EXPECT_TRUE(DeleteDC(hdc));
        EXPECT_FALSE(DeleteDC(hdc)) << "a deleted context is stale";
        // The old handle gets an error from the escapes too, not an answer.
        EXPECT_LT(Escape(hdc, GETPHYSPAGESIZE, 0, nullptr, nullptr), 0);
    }
}

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, PrinterDriver, ::testing::ValuesIn(driverCases),
                         [](const auto& info) { return std::string(info.param.name); });

// STARTDOC is where a destination that cannot take the document shows.
struct StartDocCase {
    const char* name;
    const char* driver;
    const char* device;
    const char* port;
};

// CreateDC accepts all of these. The queue, the drive, the folder and the file are only found
// wanting when a document starts.
const StartDocCase refusedStartDocs[] = {
    {"QueueDoesNotExist", "CUPS", "NoSuchQueue", nullptr},
    {"DriveDoesNotExist", "PDF", "PDF Printer", "Q:\\OUT.PDF"},
    {"FolderDoesNotExist", "PDF", "PDF Printer", "C:\\NOPE\\OUT.PDF"},
    {"PortNamesAFolder", "PDF", "PDF Printer", "C:\\PRINTS"},
};

class RefusedStartDoc : public ::testing::TestWithParam<StartDocCase> {
  protected:
    vxtest::TempHome home;
};

TEST_P(RefusedStartDoc, IsNegative) {
    // Made for the case whose port names a folder; the other cases do not touch it.
    vxtest::TempHome::makeFolder(home.driveC() + "/PRINTS");
    const StartDocCase& c = GetParam();
    const HDC hdc = CreateDC(c.driver, c.device, c.port, nullptr);
    // Asserted, so that a refusal by CreateDC cannot pass for the refusal by STARTDOC.
    ASSERT_NE(hdc, 0);
    EXPECT_LT(startDoc(hdc), 0);
    EXPECT_LT(Escape(hdc, NEWFRAME, 0, nullptr, nullptr), 0) << "no document was started";
    DeleteDC(hdc);
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedStartDoc, ::testing::ValuesIn(refusedStartDocs),
                         [](const auto& info) { return std::string(info.param.name); });

// The pages of a PDF printer: device units of a 300 dpi printer on a sheet
// of A4 or Letter less half an inch all round, room for the usual 60 to 70
// lines of some 80 characters.
TEST(PdfPrinter, PageAndFontGiveAPrintableLayout) {
    vxtest::TempHome home;
    const HDC hdc = CreateDC("PDF", "PDF Printer", "C:\\OUT.PDF", nullptr);
    ASSERT_NE(hdc, 0);
    POINT page{};
    EXPECT_GT(Escape(hdc, GETPHYSPAGESIZE, 0, nullptr, &page), 0);
    TEXTMETRIC tm{};
    GetTextMetrics(hdc, &tm);
    // A4 is about 8.27 inches wide, less 1 inch gives 2180 units at 300 dpi; Letter gives 7.5
    // inches, or 2250.
    EXPECT_GE(page.x, 2100);
    EXPECT_LE(page.x, 2300);
    // In the same way the height is about 3207 units for A4 and 3000 for Letter.
    EXPECT_GE(page.y, 2900);
    EXPECT_LE(page.y, 3300);
    // The distance from one line's top to the next includes the leading the font asks for between
    // lines.
    const int lineStep = tm.tmHeight + tm.tmExternalLeading;
    ASSERT_GT(lineStep, 0);
    ASSERT_GT(tm.tmAveCharWidth, 0);
    // A step of 50 units on a page of 3207, for example, gives 64 lines.
    EXPECT_GE(page.y / lineStep, 55);
    EXPECT_LE(page.y / lineStep, 75);
    // Eight characters are set aside before the width is judged: 2180 units at 25 a character give
    // 87, less 8 leaves 79.
    EXPECT_GE(page.x / tm.tmAveCharWidth - 8, 70);
    // The bottom margin takes the line whose top is on the page's last line.
    EXPECT_LT(lineStep, 150);
    DeleteDC(hdc);
}

TEST(PdfPrinter, DocumentIsWrittenAtEndDocOnly) {
    vxtest::TempHome home;
    // The folder is made in capitals while the port below writes it in small letters.
    vxtest::TempHome::makeFolder(home.driveC() + "/PRINTS");
    const std::string file = home.driveC() + "/PRINTS/JOBS.PDF";
    const HDC hdc = CreateDC("PDF", "PDF Printer", "C:\\prints\\JOBS.PDF", nullptr);
    ASSERT_NE(hdc, 0);
    ASSERT_GT(startDoc(hdc), 0);
    // The count stops after 10 of the 15 characters, so LINE must not show up in the file.
    EXPECT_TRUE(TextOut(hdc, 0, 50, "FIRST PAGE LINE", 10));
    EXPECT_GT(Escape(hdc, NEWFRAME, 0, nullptr, nullptr), 0);
    EXPECT_TRUE(TextOut(hdc, 0, 50, "SECOND PAGE", 11));
    EXPECT_GT(Escape(hdc, NEWFRAME, 0, nullptr, nullptr), 0);
    EXPECT_FALSE(fs::exists(file)) << "nothing reaches the file before ENDDOC";
    EXPECT_GT(Escape(hdc, ENDDOC, 0, nullptr, nullptr), 0);
    DeleteDC(hdc);

    ASSERT_TRUE(fs::exists(file)) << "the existing folder PRINTS is matched without regard to case";
    // Two NEWFRAMEs make two pages; the page begun after the last one is empty and must not be
    // counted.
    EXPECT_EQ(commandOutput("pdfinfo '" + file + "' | sed -n 's/^Pages: *//p'"), "2\n");
    // Form feeds and blank lines are taken out, so only the text of page 1 is compared.
    EXPECT_EQ(commandOutput("pdftotext -f 1 -l 1 '" + file + "' - | tr -d '\\f' | sed '/^$/d'"),
              "FIRST PAGE\n")
        << "the count, not the terminator, ends the text";
    EXPECT_EQ(commandOutput("pdftotext -f 2 -l 2 '" + file + "' - | tr -d '\\f' | sed '/^$/d'"),
              "SECOND PAGE\n");
}

struct AbandonCase {
    const char* name;
    // Called once a document is started and has text on its page; the context is deleted right
    // after it.
    void (*abandon)(HDC hdc);
};

// The second case does nothing of its own, so there the deletion of the context is what abandons
// the document.
const AbandonCase abandonCases[] = {
    {"AbortDoc", [](HDC hdc) { EXPECT_GT(Escape(hdc, ABORTDOC, 0, nullptr, nullptr), 0); }},
    {"DeletedWithoutEndDoc", [](HDC) {}},
    {"AbortProcSaysStop",
     [](HDC hdc) {
         // The lambda must become a plain function pointer before it can be passed as the escape's
         // data. Its FALSE asks for the printing to stop.
         Escape(
             hdc, SETABORTPROC, 0,
             reinterpret_cast<const void*>(static_cast<ABORTPROC>([](HDC, int) { return FALSE; })),
             nullptr);
         // The procedure is asked at the end of the page, and its answer ends the document there.
         // ENDDOC then finds none to end and fails.
         EXPECT_EQ(Escape(hdc, NEWFRAME, 0, nullptr, nullptr), SP_APPABORT);
         EXPECT_LT(Escape(hdc, ENDDOC, 0, nullptr, nullptr), 0);
     }},
};

class AbandonedPdf : public ::testing::TestWithParam<AbandonCase> {};

// An abandoned document leaves the file as it was: not made, or untouched.
TEST_P(AbandonedPdf, LeavesTheFileAlone) {
    vxtest::TempHome home;
    const std::string fresh = home.driveC() + "/FRESH.PDF";
    const std::string kept = home.driveC() + "/KEPT.PDF";
    vxtest::TempHome::writeFile(kept, "earlier printout");
    // The same steps run against a file that does not exist and one that does, because a driver
    // could leave an empty file behind or truncate the old one.
    for (const char* port : {"C:\\FRESH.PDF", "C:\\KEPT.PDF"}) {
        const HDC hdc = CreateDC("PDF", "PDF Printer", port, nullptr);
        ASSERT_NE(hdc, 0);
        ASSERT_GT(startDoc(hdc), 0);
        TextOut(hdc, 0, 50, "NEVER PRINTED", 13);
        GetParam().abandon(hdc);
        // Must come before the checks below, as it is the last moment at which the driver could
        // still write.
        DeleteDC(hdc);
    }
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_EQ(vxtest::TempHome::readFile(kept), "earlier printout");
}

INSTANTIATE_TEST_SUITE_P(Table, AbandonedPdf, ::testing::ValuesIn(abandonCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The escapes on the recording printer.
class RecordingPrinter : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::test::TestPrinterSetup setup;
        // The sizes are given here so that the tests can compare the answers of the escapes
        // exactly.
        setup.pageSize = {600, 800};
        setup.metrics.tmHeight = 10;
        setup.metrics.tmAveCharWidth = 5;
        // The first two pages are taken and the third is refused.
        setup.refusePage = 3;
        // The printer must be known before CreateDC asks for its driver.
        log = platform::test::installTestPrinter("vxrec", setup);
        hdc = CreateDC("VxRec", "Recorder", "LPT1:", nullptr);
        ASSERT_NE(hdc, 0) << "driver names are matched without regard to case";
    }
    void TearDown() override {
        // The context goes first, while the driver it was made from is still installed.
        DeleteDC(hdc);
        platform::test::removeTestPrinter("vxrec");
    }
    // Shared with the printer, which records into it; the tests read it back after their escapes.
    std::shared_ptr<platform::test::TestPrinterLog> log;
    HDC hdc = 0;
};

// An abort procedure is a plain function without data of its own, so what it saw is kept in
// globals.
HDC abortProcSawHdc = 0;
int abortProcCalls = 0;
// TRUE lets the printing go on, so the calls can be counted over a whole document.
BOOL goOn(HDC hdc, int) {
    abortProcSawHdc = hdc;
    ++abortProcCalls;
    return TRUE;
}

TEST_F(RecordingPrinter, AbortProcRunsAtEveryPageAndAtTheEnd) {
    // The globals outlive a test, so each run starts them afresh.
    abortProcSawHdc = 0;
    abortProcCalls = 0;
    Escape(hdc, SETABORTPROC, 0, reinterpret_cast<const void*>(&goOn), nullptr);
    ASSERT_GT(startDoc(hdc), 0);
    TextOut(hdc, 0, 10, "A", 1);
    ASSERT_GT(Escape(hdc, NEWFRAME, 0, nullptr, nullptr), 0);
    TextOut(hdc, 0, 10, "B", 1);
    ASSERT_GT(Escape(hdc, NEWFRAME, 0, nullptr, nullptr), 0);
    ASSERT_GT(Escape(hdc, ENDDOC, 0, nullptr, nullptr), 0);
    // One call for each of the two NEWFRAMEs and one for ENDDOC; STARTDOC and TextOut make none.
    EXPECT_EQ(abortProcCalls, 3);
    EXPECT_EQ(abortProcSawHdc, hdc);
    ASSERT_EQ(log->printouts.size(), 1u);
    EXPECT_EQ(log->printouts[0].state, PrintoutState::Delivered);
    EXPECT_EQ(log->printouts[0].name, "Vessaro");
    ASSERT_EQ(log->printouts[0].pages.size(), 2u) << "the empty page after the last NEWFRAME";
    // The second page holds only its own text, so its first entry is B.
    EXPECT_EQ(log->printouts[0].pages[1][0].text, "B");
}

TEST_F(RecordingPrinter, RefusedPageAbandonsTheDocument) {
    ASSERT_GT(startDoc(hdc), 0);
    EXPECT_GT(Escape(hdc, NEWFRAME, 0, nullptr, nullptr), 0);
    EXPECT_GT(Escape(hdc, NEWFRAME, 0, nullptr, nullptr), 0);
    EXPECT_EQ(Escape(hdc, NEWFRAME, 0, nullptr, nullptr), SP_ERROR);
    // The refusal ended the document, so later text and ENDDOC fail as if none had been started.
    EXPECT_FALSE(TextOut(hdc, 0, 10, "LATE", 4));
    EXPECT_LT(Escape(hdc, ENDDOC, 0, nullptr, nullptr), 0);
    EXPECT_EQ(log->printouts[0].state, PrintoutState::Discarded);
}

TEST_F(RecordingPrinter, EscapesOutsideADocumentFail) {
    // Without a document there is no page to write on, to finish or to abandon.
    EXPECT_FALSE(TextOut(hdc, 0, 10, "EARLY", 5));
    EXPECT_LT(Escape(hdc, NEWFRAME, 0, nullptr, nullptr), 0);
    EXPECT_LT(Escape(hdc, ENDDOC, 0, nullptr, nullptr), 0);
    EXPECT_LT(Escape(hdc, ABORTDOC, 0, nullptr, nullptr), 0);
    ASSERT_GT(startDoc(hdc), 0);
    EXPECT_LT(startDoc(hdc), 0) << "one document at a time";
    // An unknown escape gives 0, which a caller can tell from the negative result of one that
    // failed.
    EXPECT_EQ(Escape(hdc, 99, 0, nullptr, nullptr), 0) << "an escape the device does not know";
    POINT page{};
    // The page size can be asked for in the middle of a document as well.
    EXPECT_GT(Escape(hdc, GETPHYSPAGESIZE, 0, nullptr, &page), 0);
    EXPECT_EQ(page.x, 600);
    EXPECT_EQ(page.y, 800);
    // The refused second STARTDOC left no printout behind.
    EXPECT_EQ(log->printouts.size(), 1u);
}

TEST_F(RecordingPrinter, DocumentNameIsCutAtItsCount) {
    // The count alone decides: 3 of the 10 characters make the name "Ves".
    ASSERT_GT(Escape(hdc, STARTDOC, 3, "VessaroXYZ", nullptr), 0);
    EXPECT_EQ(log->printouts[0].name, "Ves");
}

} // namespace
