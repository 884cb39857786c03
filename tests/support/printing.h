// A printing bench for one test: a Vessaro home whose default printer is the
// recording test printer, the application state that printing reads, a main
// window, and a job list made of the given lines.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/home.h"
#include "testing/testing.h"

namespace vxtest {

struct ListLine {
    int number; // 254 for a folder line
    std::string text;
};

// A recording printer whose font has a line step of 12 units (10 + 2 of
// leading) and characters 5 units wide, on a page that holds the given lines
// and gives the given wrap width.
platform::test::TestPrinterSetup recorderPage(int linesPerPage, int charsPerLine);
inline constexpr int RECORDER_LINE_STEP = 12;

class PrintBench {
  public:
    static constexpr const char* DRIVER = "VXREC";

    explicit PrintBench(platform::test::TestPrinterSetup setup,
                        std::string_view device = "Recorder,VXREC,LPT1:");
    ~PrintBench();
    PrintBench(const PrintBench&) = delete;
    PrintBench& operator=(const PrintBench&) = delete;

    // Replaces the job list, freeing the blocks of the previous one.
    void setList(const std::vector<ListLine>& lines);
    // Runs the action when the main window's next posted message is
    // dispatched, i.e. from inside the abort procedure's pump while printing.
    void runFromPump(std::function<void()> action);

    HWND mainWindow() const { return mainWindow_; }
    // WM_TIMER messages that the main window received.
    int timerTicks() const;

    TempHome home;
    std::shared_ptr<platform::test::TestPrinterLog> log;

  private:
    HWND mainWindow_ = 0;
};

// The texts of each page of the printout, in order.
std::vector<std::vector<std::string>> pageTexts(const platform::test::TestPrintout& printout);

// Points the CUPS client at a server that is not there, so that no print
// server of the machine takes part; gives 0, for a static initialiser.
int isolateFromPrintServers();
// What a shell command writes on its standard output.
std::string commandOutput(const std::string& command);
// The lines with text of a PDF file as pdftotext lays them out, without the
// page's left margin: of every page, or of the one page given (from 1).
std::vector<std::string> pdfTextLines(const std::string& pdf, int page = 0);
// The page count that pdfinfo reports.
int pdfPageCount(const std::string& pdf);

} // namespace vxtest
