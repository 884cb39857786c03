// Printing as the user meets it: the cancel dialog, Cancel, refused pages and
// documents, printers that cannot print, and a list that changes meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "app/print.h"
#include "app/state.h"
#include "res/ids.h"
#include "support/printing.h"
#include "win/gdi.h"
#include "win/user.h"

namespace {

using platform::test::PrintoutState;
using vxtest::ListLine;
using vxtest::PrintBench;
using vxtest::recorderPage;

// Runs PrintDirectory against a recording printer and checks the pages, the escapes sent and the
// state left behind. Most tests install beforeAbortProc, which is called while a page or the end
// of the document is being sent; from there they queue an action with runFromPump, and the abort
// procedure's message loop carries it out in the middle of printing. The outcome is read from
// bench.log, App.print and the message boxes. App is global, so what one printing leaves in it is
// visible to the next.
constexpr int FOLDER = 254;

// On recorderPage(10, 20) header and blank line leave 8 of the 10 lines for entries, so 20 jobs
// fill 3 pages, 30 fill 4 and 39 fill 5. The page counts expected below rest on this.
std::vector<ListLine> jobs(int count, const std::string& prefix = "JOB ") {
    std::vector<ListLine> lines;
    for (int i = 1; i <= count; ++i) {
        lines.push_back({i, prefix + std::to_string(i)});
    }
    return lines;
}

int countOf(const std::vector<int>& escapes, int escape) {
    return static_cast<int>(std::count(escapes.begin(), escapes.end(), escape));
}

// The count of procedure instances must be taken before PrintDirectory is called. An equal count
// afterwards shows that every instance made for the printing was freed again.
void expectCleanedUp(const PrintBench& bench, int procInstancesBefore) {
    EXPECT_TRUE(IsWindowEnabled(bench.mainWindow()));
    EXPECT_EQ(vx::app::App.print.cancelDialog, 0);
    EXPECT_EQ(platform::test::liveProcInstances(), procInstancesBefore);
    EXPECT_EQ(bench.log->liveContexts, 0);
    const auto windows = platform::test::topLevelWindows();
    EXPECT_EQ(std::count_if(windows.begin(), windows.end(),
                            [&](HWND w) { return w != bench.mainWindow(); }),
              0)
        << "a dialog was left over";
}

void expectOneFailureMessage(const PrintBench& bench) {
    const auto boxes = platform::test::takeMessageBoxes();
    // A failed ASSERT leaves only this helper; the calling test goes on with its own checks.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Cannot Print directory");
    EXPECT_EQ(boxes[0].caption, "Vessaro");
    EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONQUESTION);
    EXPECT_EQ(boxes[0].owner, bench.mainWindow());
}

// Answers every message box with OK, keeping the top-level windows that
// exist while it shows.
std::shared_ptr<std::vector<HWND>> windowsWhenAMessageShows() {
    // Shared with the hook, which runs long after this function has returned. The caller reads the
    // list once printing is over.
    auto windows = std::make_shared<std::vector<HWND>>();
    platform::test::setModalHook([windows](HWND box) {
        *windows = platform::test::topLevelWindows();
        platform::test::clickButton(box, IDOK);
    });
    return windows;
}

// While the pages are produced: the dialog reads "Sending" / "Directory" /
// "to print spooler.", the main window is disabled, and Cancel stops the
// printout at once.
TEST(PrintCancel, CancelPressedWhilePageIsSentStopsEverything) {
    auto setup = recorderPage(10, 20);
    HWND dialogSeen = 0;
    bool enabledDuringPrinting = true;
    std::string folderText;
    // The hook needs the bench, but the bench is built from the setup that holds the hook. The
    // pointer closes the circle and must be set before printing starts.
    PrintBench* benchPtr = nullptr;
    setup.beforeAbortProc = [&](int page) {
        if (page != 1) {
            return;
        }
        dialogSeen = vx::app::App.print.cancelDialog;
        enabledDuringPrinting = IsWindowEnabled(benchPtr->mainWindow());
        char text[80] = {};
        GetDlgItemText(dialogSeen, vx::res::IDC_PRINT_FOLDER, text, sizeof text);
        folderText = text;
        // Pressed while the pump of the abort procedure runs.
        benchPtr->runFromPump(
            [] { platform::test::clickButton(vx::app::App.print.cancelDialog, IDCANCEL); });
    };
    PrintBench bench(setup);
    benchPtr = &bench;
    bench.setList(jobs(30));
    const int procs = platform::test::liveProcInstances();

    vx::app::PrintDirectory();

    ASSERT_NE(dialogSeen, 0);
    EXPECT_FALSE(enabledDuringPrinting);
    EXPECT_EQ(folderText, "Directory");
    EXPECT_FALSE(IsWindow(dialogSeen));
    EXPECT_EQ(vx::app::App.print.cancelled, 1);
    ASSERT_EQ(bench.log->printouts.size(), 1u);
    const auto& printout = bench.log->printouts[0];
    EXPECT_EQ(printout.state, PrintoutState::Discarded);
    EXPECT_EQ(printout.pages.size(), 1u) << "no further page after Cancel";
    // 30 jobs would take four pages; one NEWFRAME and no ENDDOC show that printing stopped within
    // the first.
    EXPECT_EQ(countOf(bench.log->escapes, NEWFRAME), 1);
    EXPECT_EQ(countOf(bench.log->escapes, ENDDOC), 0);
    EXPECT_TRUE(platform::test::takeMessageBoxes().empty());
    expectCleanedUp(bench, procs);
}

TEST(PrintCancel, CancelDuringEndDocAbandonsTheDocument) {
    auto setup = recorderPage(10, 20);
    PrintBench* benchPtr = nullptr;
    setup.beforeAbortProc = [&](int page) {
        // Page 0 stands for the call made during ENDDOC, when the only page has already been sent.
        // A Cancel that late must still discard the document.
        if (page == 0) {
            benchPtr->runFromPump(
                [] { platform::test::clickButton(vx::app::App.print.cancelDialog, IDCANCEL); });
        }
    };
    PrintBench bench(setup);
    benchPtr = &bench;
    bench.setList(jobs(3));
    const int procs = platform::test::liveProcInstances();

    vx::app::PrintDirectory();

    ASSERT_EQ(bench.log->printouts.size(), 1u);
    EXPECT_EQ(bench.log->printouts[0].state, PrintoutState::Discarded);
    expectCleanedUp(bench, procs);
}

// Nothing of a cancelled printing carries over to the next one.
TEST(PrintCancel, NextPrintingAfterCancelPrintsEverything) {
    auto setup = recorderPage(10, 20);
    PrintBench* benchPtr = nullptr;
    // Makes the click happen once only: the hook sees page 1 again in the second printing and must
    // let it pass.
    bool cancelNow = true;
    setup.beforeAbortProc = [&](int page) {
        if (page == 1 && cancelNow) {
            cancelNow = false;
            benchPtr->runFromPump(
                [] { platform::test::clickButton(vx::app::App.print.cancelDialog, IDCANCEL); });
        }
    };
    PrintBench bench(setup);
    benchPtr = &bench;
    bench.setList(jobs(20));

    vx::app::PrintDirectory();
    vx::app::PrintDirectory();

    ASSERT_EQ(bench.log->printouts.size(), 2u);
    EXPECT_EQ(bench.log->printouts[0].state, PrintoutState::Discarded);
    EXPECT_EQ(bench.log->printouts[1].state, PrintoutState::Delivered);
    EXPECT_EQ(bench.log->printouts[1].pages.size(), 3u);
    // The first printing left the flag at 1, so PrintDirectory has to clear it itself; otherwise
    // the second printout would stop at once.
    EXPECT_EQ(vx::app::App.print.cancelled, 0);
}

TEST(PrintCancel, DialogProcedureTakesAnyCommandAsCancel) {
    // The procedure is called directly, without a dialog, and reports through the global flag. The
    // flag is cleared before the check and again at the end so that no other test sees it set.
    vx::app::App.print.cancelled = 0;
    EXPECT_FALSE(vx::app::PRTABORTDLG(0, WM_TIMER, 0, 0));
    EXPECT_EQ(vx::app::App.print.cancelled, 0);
    // 1234 is no button of the dialog: the command's number does not matter.
    EXPECT_TRUE(vx::app::PRTABORTDLG(0, WM_COMMAND, 1234, 0));
    EXPECT_EQ(vx::app::App.print.cancelled, 1);
    vx::app::App.print.cancelled = 0;
}

// The pump dispatches every message of the application: the link's timer
// keeps ticking while the pages are produced.
TEST(PrintPump, TimerMessagesAreDispatchedWhilePrinting) {
    auto setup = recorderPage(10, 20);
    // Holding each call for 40 ms lets the 10 ms timer fall due before the abort procedure looks
    // at the queue.
    setup.beforeAbortProc = [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(40)); };
    PrintBench bench(setup);
    bench.setList(jobs(39));
    ASSERT_NE(SetTimer(bench.mainWindow(), 1234, 10, nullptr), 0u);

    vx::app::PrintDirectory();
    const int ticks = bench.timerTicks();
    KillTimer(bench.mainWindow(), 1234);

    // The test runs no message loop of its own, so the ticks come from the pump used in printing.
    // Their number depends on timing, hence only a lower bound.
    EXPECT_GT(ticks, 0);
    ASSERT_EQ(bench.log->printouts.size(), 1u);
    EXPECT_EQ(bench.log->printouts[0].state, PrintoutState::Delivered);
    EXPECT_EQ(bench.log->printouts[0].pages.size(), 5u);
}

// A quit posted while printing (the link gives up on its port) is kept for
// the main loop; the printout ends at once.
TEST(PrintPump, QuitMessageIsKeptAndStopsPrinting) {
    auto setup = recorderPage(10, 20);
    PrintBench* benchPtr = nullptr;
    setup.beforeAbortProc = [&](int page) {
        if (page == 1) {
            benchPtr->runFromPump([] { PostQuitMessage(3); });
        }
    };
    PrintBench bench(setup);
    benchPtr = &bench;
    bench.setList(jobs(30));

    vx::app::PrintDirectory();

    ASSERT_EQ(bench.log->printouts.size(), 1u);
    EXPECT_EQ(bench.log->printouts[0].state, PrintoutState::Discarded);
    EXPECT_EQ(countOf(bench.log->escapes, NEWFRAME), 1);
    MSG msg;
    bool quitWaiting = false;
    // PeekMessage, unlike GetMessage, returns true for WM_QUIT as well, so the loop runs until the
    // queue is empty. It also takes the quit out of the queue, where a later test would meet it.
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            quitWaiting = true;
            EXPECT_EQ(msg.wParam, 3u);
        }
    }
    EXPECT_TRUE(quitWaiting);
}

TEST(PrintRefusal, RefusedPageStopsWithoutMessage) {
    auto setup = recorderPage(10, 20);
    // The first page is accepted and the second refused. The log keeps the refused page too, which
    // is why two pages and two NEWFRAMEs are expected.
    setup.refusePage = 2;
    PrintBench bench(setup);
    bench.setList(jobs(30));
    const int procs = platform::test::liveProcInstances();

    vx::app::PrintDirectory();

    ASSERT_EQ(bench.log->printouts.size(), 1u);
    const auto& printout = bench.log->printouts[0];
    EXPECT_EQ(printout.state, PrintoutState::Discarded);
    EXPECT_EQ(printout.pages.size(), 2u);
    EXPECT_EQ(countOf(bench.log->escapes, NEWFRAME), 2);
    EXPECT_EQ(countOf(bench.log->escapes, ENDDOC), 0);
    // A refused page sets the same flag as the Cancel button, although nobody pressed it.
    EXPECT_EQ(vx::app::App.print.cancelled, 1);
    EXPECT_TRUE(platform::test::takeMessageBoxes().empty());
    expectCleanedUp(bench, procs);
}

TEST(PrintRefusal, RefusedStartDocShowsMessageOnceAndNeverDisables) {
    auto setup = recorderPage(10, 20);
    setup.refuseStartDoc = true;
    PrintBench bench(setup);
    bench.setList(jobs(3));
    const auto windowsAtMessage = windowsWhenAMessageShows();
    const int procs = platform::test::liveProcInstances();

    vx::app::PrintDirectory();

    expectOneFailureMessage(bench);
    // The main window and the message box: no cancel dialog was ever made,
    // so the main window was never disabled.
    EXPECT_EQ(windowsAtMessage->size(), 2u);
    EXPECT_TRUE(bench.log->printouts.empty());
    // The abort procedure is registered before the document starts. No ABORTDOC follows, because
    // no document was opened.
    EXPECT_EQ(bench.log->escapes, (std::vector<int>{SETABORTPROC, STARTDOC}));
    expectCleanedUp(bench, procs);
}

TEST(PrintRefusal, NoUsablePrinterShowsMessageOnce) {
    // The log belongs to the recording driver, but Device names another one that is not installed,
    // so no context is created and the log stays empty.
    PrintBench bench(recorderPage(10, 20), "LaserJet,HPPCL,LPT1:");
    bench.setList(jobs(3));
    platform::test::setModalHook([](HWND box) { platform::test::clickButton(box, IDOK); });
    const int procs = platform::test::liveProcInstances();

    vx::app::PrintDirectory();

    expectOneFailureMessage(bench);
    EXPECT_TRUE(bench.log->created.empty());
    EXPECT_EQ(platform::test::liveProcInstances(), procs);
}

// A page or font on which the layout cannot be made is a printer that cannot
// print: the document is given up before anything is drawn, and the message
// comes once the main window is enabled again.
struct UnusableCase {
    const char* name;
    // Receives a usable setup and spoils one thing in it, or replaces it altogether.
    std::function<void(platform::test::TestPrinterSetup&)> change;
};

// Two lines a page are used up by header and blank line. Ten characters are one short of the
// narrowest page that prints, 11 in SmallestUsablePagePrints. Clearing all metrics takes the
// character width along with the line height.
const std::vector<UnusableCase>& unusableCases() {
    static const std::vector<UnusableCase> cases{
        {"TwoLinesPerPage", [](auto& s) { s = recorderPage(2, 20); }},
        {"TenCharsPerLine", [](auto& s) { s = recorderPage(10, 10); }},
        {"PageSizeNotReported", [](auto& s) { s.reportsPageSize = false; }},
        {"ZeroCharacterWidth", [](auto& s) { s.metrics.tmAveCharWidth = 0; }},
        {"ZeroLineHeight", [](auto& s) { s.metrics = {}; }},
    };
    return cases;
}

class UnusablePrinter : public ::testing::TestWithParam<UnusableCase> {};

TEST_P(UnusablePrinter, GivesUpBeforeAnyOutput) {
    auto setup = recorderPage(10, 20);
    GetParam().change(setup);
    PrintBench bench(setup);
    bench.setList(jobs(3));
    const auto windowsAtMessage = windowsWhenAMessageShows();
    const int procs = platform::test::liveProcInstances();

    vx::app::PrintDirectory();

    expectOneFailureMessage(bench);
    EXPECT_EQ(windowsAtMessage->size(), 2u) << "the cancel dialog is gone before the message";
    ASSERT_EQ(bench.log->printouts.size(), 1u);
    const auto& printout = bench.log->printouts[0];
    EXPECT_EQ(printout.state, PrintoutState::Discarded);
    // A page may have been begun, but nothing may be on it; a printout without pages passes as
    // well.
    for (const auto& page : printout.pages) {
        EXPECT_TRUE(page.empty());
    }
    // The page size is asked for only after STARTDOC, so by the time the layout fails a document
    // is open and has to be ended with ABORTDOC.
    EXPECT_EQ(bench.log->escapes,
              (std::vector<int>{SETABORTPROC, STARTDOC, GETPHYSPAGESIZE, ABORTDOC}));
    expectCleanedUp(bench, procs);
}

INSTANTIATE_TEST_SUITE_P(Table, UnusablePrinter, ::testing::ValuesIn(unusableCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PrintLimits, SmallestUsablePagePrints) {
    // "RED, GREEN," is exactly 11 characters and fills the third line of page one. "BLUE" goes on
    // page two, indented by five blanks. That page is full as well, so a third follows with header
    // and blank line only. The header has 20 characters and is still recorded whole on its one
    // line.
    PrintBench bench(recorderPage(3, 11));
    bench.setList({{1, "RED, GREEN, BLUE"}});

    vx::app::PrintDirectory();

    ASSERT_EQ(bench.log->printouts.size(), 1u);
    const auto& printout = bench.log->printouts[0];
    EXPECT_EQ(printout.state, PrintoutState::Delivered);
    const std::string h = "Vessaro: C:\\VESSAROS";
    EXPECT_EQ(vxtest::pageTexts(printout),
              (std::vector<std::vector<std::string>>{
                  {h, " ", "RED, GREEN,"}, {h, " ", "     BLUE"}, {h, " "}}));
}

// A job folder path far beyond the 80 characters of the classic buffer: the
// header is printed whole on every page.
TEST(PrintLimits, LongFolderPathKeepsWholeHeader) {
    PrintBench bench(recorderPage(10, 60));
    std::string path = "C:\\";
    // Starting from 3 characters, ten rounds of 11 give 113, and "JOBS" makes 117; with the
    // closing zero that is 118 of the 128 bytes, so the strcpy fits. The header becomes 126
    // characters long on a line meant for 60.
    while (path.size() < 110) { // the path stays within the 128 bytes of currentPath
        path += "DEEPFOLDER\\";
    }
    path += "JOBS";
    std::strcpy(vx::app::App.currentPath.data(), path.c_str());
    bench.setList(jobs(12));

    vx::app::PrintDirectory();

    ASSERT_EQ(bench.log->printouts.size(), 1u);
    const auto pages = vxtest::pageTexts(bench.log->printouts[0]);
    ASSERT_EQ(pages.size(), 2u);
    for (const auto& page : pages) {
        EXPECT_EQ(page.front(), "Vessaro: " + path);
    }
}

// The pump can replace entries or rebuild the whole list while the printout
// walks it: the printout shows the list as it was when printing began and
// never reads a freed entry (this test also runs under AddressSanitizer).
struct ChangeCase {
    const char* name;
    // Given to setList while page one is being sent; an empty list clears it.
    std::vector<ListLine> replacement;
};

const std::vector<ChangeCase>& changeCases() {
    static const std::vector<ChangeCase> cases{
        {"Rebuilt",
         [] {
             auto l = jobs(25, "NEW ");
             l.push_back({FOLDER, "NEWDIR    - Directory -"});
             return l;
         }()},
        {"Cleared", {}},
        {"EntryBeingPrintedReplaced",
         [] {
             auto l = jobs(20);
             // Index 8 is job 9. Page one holds jobs 1 to 8, so this is the first entry to be
             // printed after the pump has replaced the list.
             l[8].text = "JOB 9 SAVED AGAIN";
             return l;
         }()},
    };
    return cases;
}

class ListChangedWhilePrinting : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ListChangedWhilePrinting, PrintsTheListAsItWasAtTheStart) {
    // 30 characters a line keep the folder line, 23 characters long, in one piece, so each entry
    // can be compared as a single printed line.
    auto setup = recorderPage(10, 30);
    PrintBench* benchPtr = nullptr;
    setup.beforeAbortProc = [&](int page) {
        if (page == 1) {
            benchPtr->runFromPump([&] { benchPtr->setList(GetParam().replacement); });
        }
    };
    PrintBench bench(setup);
    benchPtr = &bench;
    // Kept apart from the bench's list, which the hook replaces; the expected lines are built from
    // this copy.
    auto original = jobs(20);
    original.push_back({FOLDER, "ARCHIVE   - Directory -"});
    bench.setList(original);

    vx::app::PrintDirectory();

    ASSERT_EQ(bench.log->printouts.size(), 1u);
    const auto& printout = bench.log->printouts[0];
    EXPECT_EQ(printout.state, PrintoutState::Delivered);
    std::vector<std::string> printed;
    for (const auto& page : vxtest::pageTexts(printout)) {
        printed.insert(printed.end(), page.begin() + 2, page.end()); // past header and blank
    }
    std::vector<std::string> expected;
    for (const auto& line : original) {
        // A folder line is expected with a blank line above it. The list has a single folder, so
        // this does not show what happens between two folders.
        if (line.number == FOLDER) {
            expected.push_back(" ");
        }
        expected.push_back(line.text);
    }
    EXPECT_EQ(printed, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ListChangedWhilePrinting, ::testing::ValuesIn(changeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
