// Printing the job list through a real CUPS server: a private cupsd with a
// raw queue whose device is a socket printer played by the test.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>

#include "app/print.h"
#include "app/state.h"
#include "support/cups.h"
#include "support/printing.h"
#include "testing/core.h"

namespace {

// Sends printouts from PrintDirectory to a private CUPS server and looks at both ends: what the
// socket printer receives, and what lpstat still lists. The server, its queue and the printer
// belong to one environment shared by the tests here, while each test builds its own PrintBench
// with the Device value it needs. One suite expects the job list to arrive as a PDF; the other
// expects a missing queue or a cancelled printout to deliver nothing.
vxtest::CupsEnvironment* const environment = vxtest::addCupsEnvironment();

using vxtest::commandOutput;

class CupsPrinting : public ::testing::TestWithParam<const char*> {
  protected:
    // Skipping or failing here keeps the test body from running, so the body can use the server
    // and the queue without checking them again.
    void SetUp() override {
        if (!vxtest::PrivateCups::installed()) {
            GTEST_SKIP() << "cupsd is not installed (Debian package cups)";
        }
        ASSERT_TRUE(environment->cups->running()) << environment->cups->errorLog();
        ASSERT_TRUE(environment->queueAdded) << environment->cups->errorLog();
    }
};

// The queue is named without regard to case, as CUPS names it.
TEST_P(CupsPrinting, JobListArrivesAtThePrinterAsPdf) {
    vxtest::PrintBench bench(vxtest::recorderPage(10, 20), GetParam());
    bench.setList(
        {{1, "001 FRONT PANEL"}, {2, "002 REAR PANEL"}, {254, "ARCHIVE   - Directory -"}});

    vx::app::PrintDirectory();

    EXPECT_TRUE(platform::test::takeMessageBoxes().empty());
    const auto job = environment->printer->receive(30000);
    ASSERT_TRUE(job.has_value()) << environment->cups->errorLog();
    // rfind with start 0 matches only at the very beginning, so anything put before the PDF data
    // fails.
    ASSERT_EQ(job->rfind("%PDF-", 0), 0u) << "the printer gets the PDF as it is";
    const std::string pdf = bench.home.path() + "/received.pdf";
    vxtest::TempHome::writeFile(pdf, *job);
    EXPECT_EQ(commandOutput("pdfinfo '" + pdf + "' | sed -n 's/^Pages: *//p'"), "1\n");
    EXPECT_EQ(commandOutput("pdfinfo '" + pdf + "' | sed -n 's/^Title: *//p'"), "Vessaro\n");
    const auto lines = vxtest::pdfTextLines(pdf);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Vessaro: C:\\VESSAROS");
    EXPECT_EQ(lines[1], "001 FRONT PANEL");
    EXPECT_EQ(lines[2], "002 REAR PANEL");
    // Only the start of the folder line is compared, not the spacing after the name.
    EXPECT_EQ(lines[3].rfind("ARCHIVE", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Queue, CupsPrinting,
                         ::testing::Values("Office,CUPS,LPT1:", "OFFICE, cups, LPT1:"),
                         [](const auto& info) {
                             // The parameters hold commas and blanks, which test names may not. A
                             // third value would need a name of its own here, because GoogleTest
                             // refuses duplicates.
                             return info.index == 0 ? "AsNamed" : "OtherCase";
                         });

TEST(CupsRefusal, MissingQueueShowsMessageAndPrintsNothing) {
    if (!vxtest::PrivateCups::installed()) {
        GTEST_SKIP() << "cupsd is not installed (Debian package cups)";
    }
    ASSERT_TRUE(environment->cups->running());
    vxtest::PrintBench bench(vxtest::recorderPage(10, 20), "Basement,CUPS,LPT1:");
    bench.setList({{1, "001 FRONT PANEL"}});
    // The message box is modal: PrintDirectory returns only after it is answered, so the hook must
    // be set before the call.
    platform::test::setModalHook([](HWND box) { platform::test::clickButton(box, IDOK); });

    vx::app::PrintDirectory();

    const auto boxes = platform::test::takeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Cannot Print directory");
    EXPECT_FALSE(environment->printer->receive(1500).has_value());
}

// Cancel pressed while the first page is produced: the spooler never sees
// the document.
TEST(CupsRefusal, CancelledPrintoutNeverReachesThePrinter) {
    if (!vxtest::PrivateCups::installed()) {
        GTEST_SKIP() << "cupsd is not installed (Debian package cups)";
    }
    ASSERT_TRUE(environment->queueAdded);
    vxtest::PrintBench bench(vxtest::recorderPage(10, 20), "Office,CUPS,LPT1:");
    std::vector<vxtest::ListLine> list;
    for (int i = 1; i <= 120; ++i) {
        list.push_back({i, "JOB " + std::to_string(i)});
    }
    bench.setList(list);
    // The click is queued now and carried out by the message pump that runs during printing, when
    // the dialog exists.
    bench.runFromPump(
        [] { platform::test::clickButton(vx::app::App.print.cancelDialog, IDCANCEL); });

    vx::app::PrintDirectory();

    EXPECT_EQ(vx::app::App.print.cancelled, 1);
    EXPECT_FALSE(environment->printer->receive(2000).has_value());
    EXPECT_EQ(commandOutput("lpstat -o"), "") << "no job left in the queue";
}

// One job on the queue "Office", whose refusal box is answered.
class OfficeRefusal : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!vxtest::PrivateCups::installed()) {
            GTEST_SKIP() << "cupsd is not installed (Debian package cups)";
        }
        ASSERT_TRUE(environment->queueAdded);
        bench.setList({{1, "001 FRONT PANEL"}});
        platform::test::setModalHook([](HWND box) { platform::test::clickButton(box, IDOK); });
    }
    // Whether a line of the log holds the text.
    bool logged(const std::string& text) {
        const auto lines = log.take();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    }

    vxtest::PrintBench bench{vxtest::recorderPage(10, 20), "Office,CUPS,LPT1:"};
    platform::test::LogCapture log;
};

// A server that has stopped answering (stopped, its host gone): the client
// library would wait a minute for each of its requests, holding the program
// and the plotter's line. It is refused within the wait, with the box and
// the reason, the program's timers going on meanwhile; once it answers
// again, a printout goes through.
TEST_F(OfficeRefusal, AServerThatDoesNotAnswerIsRefusedWhileTheTimersGoOn) {
    ASSERT_NE(SetTimer(bench.mainWindow(), 77, 100, nullptr), 0u);
    const pid_t cupsd = environment->cups->pid();
    ASSERT_EQ(::kill(cupsd, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{cupsd};
    const int ticksBefore = bench.timerTicks();
    const auto started = std::chrono::steady_clock::now();

    vx::app::PrintDirectory();

    const auto took = std::chrono::steady_clock::now() - started;
    // The library alone waits 60 s for its first request.
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_GE(bench.timerTicks() - ticksBefore, 10) << "the timers stopped while it waited";
    const auto boxes = platform::test::takeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Cannot Print directory");
    EXPECT_TRUE(logged("cannot print on Office: the print server " +
                       environment->cups->socketPath() + ": it does not answer (5 s)"));
    EXPECT_FALSE(environment->printer->receive(1000).has_value());

    // A PDF file needs no server: it is written all the same.
    {
        vxtest::PrintBench pdfBench(vxtest::recorderPage(10, 20),
                                    "PDF Printer,PDF,C:\\PRINTS\\JOBS.PDF");
        const std::string folder = vxtest::TempHome::makeFolder(pdfBench.home.driveC() + "/PRINTS");
        pdfBench.setList({{1, "001 FRONT PANEL"}});
        const auto pdfStarted = std::chrono::steady_clock::now();
        vx::app::PrintDirectory();
        EXPECT_LT(std::chrono::steady_clock::now() - pdfStarted, std::chrono::seconds(30));
        EXPECT_TRUE(platform::test::takeMessageBoxes().empty());
        const auto lines = vxtest::pdfTextLines(folder + "/JOBS.PDF");
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], "001 FRONT PANEL");
    }

    ::kill(cupsd, SIGCONT);
    vx::app::PrintDirectory();
    EXPECT_TRUE(platform::test::takeMessageBoxes().empty());
    EXPECT_TRUE(environment->printer->receive(30000).has_value()) << environment->cups->errorLog();
    KillTimer(bench.mainWindow(), 77);
}

// A queue that takes no jobs refuses the document only when it is handed
// over, at the end: that is told as a refusal at the start is, with CUPS's
// reason in the log, not passed over as printed.
TEST_F(OfficeRefusal, AQueueThatTakesNoJobsIsToldAtTheEnd) {
    commandOutput("cupsreject -r 'out of paper' Office 2>&1");
    struct Accept {
        ~Accept() { commandOutput("cupsaccept Office 2>&1"); }
    } accept;
    ASSERT_NE(commandOutput("lpstat -a Office"), "") << "the queue's state is unknown";

    vx::app::PrintDirectory();

    const auto boxes = platform::test::takeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Cannot Print directory");
    EXPECT_TRUE(logged("cannot print: the job was not taken by CUPS queue Office: "));
    EXPECT_FALSE(environment->printer->receive(1000).has_value());
}

} // namespace
