// Printer device contexts. A context hands each page to its target when
// NEWFRAME ends it, so the abort procedure runs between pages; the target
// keeps the document to itself until ENDDOC, so a printout that is cancelled
// or refused half-way never reaches the printer or the file.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/user.h"

namespace platform::detail {

struct SpooledLine {
    int x;
    int y;
    std::string text;
};
using SpooledPage = std::vector<SpooledLine>;

// Where a printer context's document goes: a host print queue, a PDF file,
// or the target of a driver registered in the process.
class PrintTarget {
  public:
    virtual ~PrintTarget() = default;
    virtual TEXTMETRIC metrics() = 0;
    // The drawable page in device units; nothing when it is unknown.
    virtual std::optional<POINT> pageSize() = 0;
    // Whether the destination can take a document now.
    virtual bool open(std::string_view documentName) = 0;
    // Whether the page just ended (counted from 1) is taken.
    virtual bool acceptPage(int /*number*/) { return true; }
    // Renders a finished page into the open document; false when it cannot.
    virtual bool printPage(const SpooledPage& page) = 0;
    // The document is complete: it goes to the printer or the file now.
    virtual bool finish() = 0;
    // The open document is abandoned: nothing of it is delivered.
    virtual void discard() {}

    // What the context does, for targets that watch it.
    virtual void escapeCalled(int /*escape*/) {}
    virtual void pageBegun() {}
    virtual void lineDrawn(const SpooledLine& /*line*/) {}
    virtual void callingAbortProc(int /*page*/) {}
};

// The drivers of the Vessaro home ("CUPS", "PDF"); nullptr for any other
// driver, or when the queue name or file port that the driver needs is missing.
std::unique_ptr<PrintTarget> makeHostPrintTarget(std::string_view driver, const char* device,
                                                 const char* port);
// Printer drivers registered in the process, asked by CreateDC before the
// drivers of the home; the program registers none. A driver gives the target
// for the device and port that CreateDC was given (port may be null).
using PrinterDriver =
    std::function<std::unique_ptr<PrintTarget>(const char* device, const char* port)>;
// A second registration of a name (case ignored) replaces the first.
void registerPrinterDriver(std::string_view name, PrinterDriver driver);
void unregisterPrinterDriver(std::string_view name);

bool sameDriverName(std::string_view a, std::string_view b);

} // namespace platform::detail
