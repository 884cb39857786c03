// The recording printer driver of the tests.
#include <map>
#include <string>
#include <vector>

#include "print/printer_dc.h"
#include "testing/printer.h"

namespace {

using platform::detail::SpooledLine;
using platform::detail::SpooledPage;
using platform::test::PrintedLine;
using platform::test::PrintoutState;
using platform::test::TestPrinterLog;
using platform::test::TestPrinterSetup;

// Records a printout by two routes: pageBegun() and lineDrawn() fill the log while the program
// draws, and printPage() gathers the spooled pages, which finish() puts in place of the first.
class RecordingTarget final : public platform::detail::PrintTarget {
  public:
    RecordingTarget(const TestPrinterSetup& setup, std::shared_ptr<TestPrinterLog> log)
        : setup_(setup), log_(std::move(log)) {
        ++log_->liveContexts;
    }
    ~RecordingTarget() override { --log_->liveContexts; }

    TEXTMETRIC metrics() override { return setup_.metrics; }

    std::optional<POINT> pageSize() override {
        if (!setup_.reportsPageSize) {
            return std::nullopt;
        }
        return setup_.pageSize;
    }

    bool open(std::string_view documentName) override {
        if (setup_.refuseStartDoc) {
            return false;
        }
        log_->printouts.push_back({std::string(documentName), {}, PrintoutState::Open});
        // An index stays right when later printouts make the container grow, where a pointer or
        // reference could dangle.
        current_ = static_cast<int>(log_->printouts.size()) - 1;
        return true;
    }

    // Refuses just the page whose number equals refusePage; the others pass.
    bool acceptPage(int number) override { return number != setup_.refusePage; }

    bool printPage(const SpooledPage& page) override {
        auto& copy = printed_.emplace_back();
        for (const auto& line : page) {
            copy.push_back(PrintedLine{line.x, line.y, line.text});
        }
        return true;
    }

    bool finish() override {
        auto& printout = log_->printouts.at(current_);
        // Replaces the pages recorded during drawing, so a delivered printout shows what was
        // spooled to printPage() and not a second copy of each page.
        printout.pages = std::move(printed_);
        printout.state = PrintoutState::Delivered;
        return true;
    }

    // The pages drawn so far stay in the log, as printed_ is not moved there.
    void discard() override { log_->printouts.at(current_).state = PrintoutState::Discarded; }

    void escapeCalled(int escape) override { log_->escapes.push_back(escape); }
    void pageBegun() override { log_->printouts.at(current_).pages.emplace_back(); }
    void lineDrawn(const SpooledLine& line) override {
        // Needs a pageBegun() since open(), because back() on an empty page list is undefined.
        log_->printouts.at(current_).pages.back().push_back(PrintedLine{line.x, line.y, line.text});
    }
    void callingAbortProc(int page) override {
        // Counted before the hook runs, so a hook reading the log finds the current call included.
        ++log_->abortProcCalls;
        if (setup_.beforeAbortProc) {
            setup_.beforeAbortProc(page);
        }
    }

  private:
    TestPrinterSetup setup_;
    std::shared_ptr<TestPrinterLog> log_;
    // Stays -1 until open() succeeds; at() then throws for it, as the converted index is out of
    // range.
    int current_ = -1;
    std::vector<std::vector<PrintedLine>> printed_;
};

} // namespace

// The returned log is shared with the registered driver and every target it makes, so the
// printouts of several contexts gather in one place. The setup is copied into each target, and
// changing the caller's own later has no effect.
std::shared_ptr<TestPrinterLog> platform::test::installTestPrinter(std::string_view driverName,
                                                                   TestPrinterSetup setup) {
    auto log = std::make_shared<TestPrinterLog>();
    detail::registerPrinterDriver(
        driverName, [setup = std::move(setup), log](const char* device, const char* port) {
            auto& created = log->created.emplace_back();
            // A null device is logged as an empty string, whereas a null port leaves the field at
            // its default.
            created.device = device != nullptr ? device : "";
            if (port != nullptr) {
                created.port = port;
            }
            return std::make_unique<RecordingTarget>(setup, log);
        });
    return log;
}

// Logs handed out earlier stay readable, since their holders share ownership.
void platform::test::removeTestPrinter(std::string_view driverName) {
    detail::unregisterPrinterDriver(driverName);
}
