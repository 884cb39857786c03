/*
 * Prepares the global state that printing reads, records the output on a test printer, and reads
 * text back from PDF files. PrintBench writes the printer profile, fills the application state and
 * creates a window; setList then builds the job list as a chain of global memory blocks, which the
 * destructor frees. Its window procedure runs actions queued by runFromPump and counts timer
 * messages. That queue and that counter belong to the whole file, so only one bench can be in use
 * at a time. The PDF helpers run command-line tools through commandOutput.
 */
#include "support/printing.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <sstream>

#include "app/state.h"
#include "jobstore/joblist.h"
#include "res/resources.h"
#include "win/kernel.h"
#include "win/user.h"

namespace vxtest {

namespace {

constexpr HINSTANCE BENCH_INSTANCE = 7;
constexpr UINT RUN_ACTION = WM_USER + 77;
constexpr const char* BENCH_CLASS = "PrintBenchMain";

char titleText[] = "Vessaro";
char labelText[] = "Directory";

std::deque<std::function<void()>> pendingActions;
int ticks = 0;

LRESULT benchWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == RUN_ACTION) {
        if (!pendingActions.empty()) {
            auto action = std::move(pendingActions.front());
            // Taken off the queue before it runs, because an action may pump messages itself and
            // so enter this procedure again.
            pendingActions.pop_front();
            action();
        }
        return 0;
    }
    if (message == WM_TIMER) {
        ++ticks;
        return 0;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

void freeList() {
    HGLOBAL handle = vx::jobstore::JobList.head;
    while (handle != 0) {
        const auto* entry = static_cast<const vx::jobstore::JobEntry*>(GlobalLock(handle));
        // The link is read before the block is freed, as it is lost afterwards.
        const HGLOBAL next = entry != nullptr ? entry->next : 0;
        GlobalUnlock(handle);
        GlobalFree(handle);
        handle = next;
    }
    // Clears the head and the line count too, which setList relies on when it counts up from zero.
    vx::jobstore::JobList = {};
}

} // namespace

// For 10 lines of 40 characters the page is (40 + 8) * 5 + 4 = 244 units wide and 10 * 12 + 11 =
// 131 high. The spare 11 units stay one short of an eleventh line.
platform::test::TestPrinterSetup recorderPage(int linesPerPage, int charsPerLine) {
    platform::test::TestPrinterSetup setup;
    setup.metrics.tmHeight = 10;
    setup.metrics.tmAscent = 8;
    setup.metrics.tmDescent = 2;
    setup.metrics.tmExternalLeading = 2;
    setup.metrics.tmAveCharWidth = 5;
    setup.metrics.tmMaxCharWidth = 5;
    // A few units to spare: the divisions round down.
    setup.pageSize = POINT{(charsPerLine + 8) * 5 + 4, linesPerPage * RECORDER_LINE_STEP + 11};
    return setup;
}

PrintBench::PrintBench(platform::test::TestPrinterSetup setup, std::string_view device) {
    platform::test::reset();
    pendingActions.clear();
    ticks = 0;
    // home is a member, so its folders exist before this body runs. The default device has VXREC
    // as its middle field, the same name under which the test printer is installed next.
    home.writeProfile("win.ini", "[windows]\nDevice=" + std::string(device) + "\n");
    log = platform::test::installTestPrinter(DRIVER, std::move(setup));

    RegisterResources(BENCH_INSTANCE, vx::res::programResources());
    vx::app::App.appInstance = BENCH_INSTANCE;
    vx::app::App.appTitle = titleText;
    vx::app::App.folderLabel = labelText;
    std::strcpy(vx::app::App.currentPath.data(), "C:\\VESSAROS");

    WNDCLASS wc;
    wc.lpfnWndProc = benchWindowProc;
    wc.hInstance = BENCH_INSTANCE;
    wc.lpszClassName = BENCH_CLASS;
    RegisterClass(&wc);
    mainWindow_ = CreateWindow(BENCH_CLASS, "Vessaro", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, 0, 0,
                               BENCH_INSTANCE, nullptr);
    ShowWindow(mainWindow_, SW_SHOW);
    vx::app::App.mainWindow = mainWindow_;
    // Start from a quiet queue: creation and showing post messages of their own.
    platform::test::pumpFor(20);
    // Ticks and message boxes from the set-up are dropped, so a test sees only its own.
    ticks = 0;
    platform::test::takeMessageBoxes();
}

PrintBench::~PrintBench() {
    freeList();
    platform::test::removeTestPrinter(DRIVER);
    platform::test::setModalHook({});
    platform::test::reset();
    vx::app::App.mainWindow = 0;
    // Actions that never ran are dropped here, since the queue outlives the bench and they may
    // refer to the test's local variables.
    pendingActions.clear();
}

void PrintBench::setList(const std::vector<ListLine>& lines) {
    freeList();
    HGLOBAL last = 0;
    for (const auto& line : lines) {
        // The extra byte is for the zero written after the text.
        const auto size = static_cast<DWORD>(sizeof(vx::jobstore::JobEntry) + line.text.size() + 1);
        const HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, size);
        auto* entry = static_cast<vx::jobstore::JobEntry*>(GlobalLock(handle));
        entry->next = 0;
        entry->number = static_cast<BYTE>(line.number);
        // The length is a single byte, so a text may have at most 255 characters.
        entry->length = static_cast<BYTE>(line.text.size());
        std::memcpy(entry->text, line.text.data(), line.text.size());
        entry->text[line.text.size()] = '\0';
        GlobalUnlock(handle);
        // The first block becomes the head and each later one is linked from the block before it,
        // so the list keeps the order of lines.
        if (last == 0) {
            vx::jobstore::JobList.head = handle;
        } else {
            static_cast<vx::jobstore::JobEntry*>(GlobalLock(last))->next = handle;
            GlobalUnlock(last);
        }
        last = handle;
        ++vx::jobstore::JobList.lineCount;
    }
    vx::jobstore::JobList.nextFree = 1;
}

void PrintBench::runFromPump(std::function<void()> action) {
    // Queued before the message is posted, so the window procedure finds it. One message runs one
    // action, and actions run in the order they were added.
    pendingActions.push_back(std::move(action));
    PostMessage(mainWindow_, RUN_ACTION, 0, 0);
}

int PrintBench::timerTicks() const {
    return ticks;
}

std::vector<std::vector<std::string>> pageTexts(const platform::test::TestPrintout& printout) {
    std::vector<std::vector<std::string>> pages;
    for (const auto& page : printout.pages) {
        // A page without text still gets an empty entry, so index 0 is the first page whatever it
        // holds.
        auto& texts = pages.emplace_back();
        for (const auto& line : page) {
            texts.push_back(line.text);
        }
    }
    return pages;
}

int isolateFromPrintServers() {
    return setenv("CUPS_SERVER", "/nonexistent/vessaro/cups.sock", 1);
}

std::string commandOutput(const std::string& command) {
    std::string out;
    // A command that cannot run gives an empty string or only what it managed to print; its exit
    // status is not reported.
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

std::vector<std::string> pdfTextLines(const std::string& pdf, int page) {
    // Page 3 gives " -f 3 -l 3", a range of one page; 0 gives no range and so the whole document.
    const std::string pages =
        page > 0 ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "";
    std::istringstream text(commandOutput("pdftotext -layout" + pages + " '" + pdf + "' -"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) {
        // pdftotext ends a page with a form feed, which would otherwise stick to the next page's
        // first line. Lines of nothing but spaces and form feeds are left out.
        const auto start = line.find_first_not_of(" \f");
        if (start != std::string::npos) {
            lines.push_back(line.substr(start));
        }
    }
    return lines;
}

int pdfPageCount(const std::string& pdf) {
    // sed keeps just the number of the "Pages:" line. Without such a line the output is empty and
    // atoi gives 0.
    return std::atoi(commandOutput("pdfinfo '" + pdf + "' | sed -n 's/^Pages: *//p'").c_str());
}

} // namespace vxtest
