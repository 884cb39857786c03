// A printer driver that records instead of printing: CreateDC with its
// driver name (case ignored) gives a printer device context whose pages,
// lines and escapes are kept here for the test to read.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/user.h"

namespace platform::test {

struct TestPrinterSetup {
    POINT pageSize{};            // what GETPHYSPAGESIZE reports, device units
    bool reportsPageSize = true; // false: GETPHYSPAGESIZE fails and leaves its point alone
    TEXTMETRIC metrics{};        // the printer's font
    bool refuseStartDoc = false;
    int refusePage = 0; // the NEWFRAME that ends this page (counted from 1) fails; 0: none
    // Runs inside NEWFRAME and ENDDOC, just before the abort procedure is
    // called, with the number of the page being ended (0 in ENDDOC).
    std::function<void(int page)> beforeAbortProc;
};

struct PrintedLine {
    int x;
    int y;
    std::string text;
};

enum class PrintoutState { Open, Delivered, Discarded };

// One document, from STARTDOC on.
struct TestPrintout {
    std::string name;
    // Every page begun, in order; while the document is open the last one is
    // the page being drawn. A trailing page left empty at ENDDOC is dropped.
    std::vector<std::vector<PrintedLine>> pages;
    PrintoutState state = PrintoutState::Open;
};

// The device and port that CreateDC was given; nothing for a null port.
struct TestPrinterContext {
    std::string device;
    std::optional<std::string> port;
};

struct TestPrinterLog {
    std::vector<TestPrinterContext> created; // every CreateDC, in order
    std::vector<int> escapes;                // every Escape on its contexts, in order
    std::vector<TestPrintout> printouts;
    int abortProcCalls = 0;
    int liveContexts = 0;
};

// Installs the driver until removeTestPrinter; the log is shared
// by all of its contexts.
std::shared_ptr<TestPrinterLog> installTestPrinter(std::string_view driverName,
                                                   TestPrinterSetup setup);
void removeTestPrinter(std::string_view driverName);

} // namespace platform::test
