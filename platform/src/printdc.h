// Printer device contexts. A context keeps the pages of its document until
// ENDDOC and only then hands the whole document to its target, so a printout
// that is cancelled or refused half-way never reaches the printer or the file.
#pragma once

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
// or the recorder of the tests.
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
    virtual bool deliver(const std::vector<SpooledPage>& pages) = 0;
    // The open document is abandoned.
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
// A driver installed by a test; nullptr when there is none of that name.
std::unique_ptr<PrintTarget> makeTestPrintTarget(std::string_view driver, const char* device,
                                                 const char* port);

bool sameDriverName(std::string_view a, std::string_view b);

} // namespace platform::detail
