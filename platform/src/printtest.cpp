// The recording printer driver of the tests.
#include <map>
#include <string>

#include "printdc.h"
#include "win/testing.h"

namespace {

using platform::detail::SpooledLine;
using platform::detail::SpooledPage;
using platform::test::PrintedLine;
using platform::test::PrintoutState;
using platform::test::TestPrinterLog;
using platform::test::TestPrinterSetup;

// One driver that a test put in place. The log is shared with the installer and with the targets
// made from the entry, so it can still be read after both the driver and the targets are gone.
struct InstalledPrinter {
    std::string name;
    TestPrinterSetup setup;
    std::shared_ptr<TestPrinterLog> log;
};

std::vector<InstalledPrinter>& installed() {
    static std::vector<InstalledPrinter> printers;
    return printers;
}

// Writes into the shared log what a context does with its target. Pages appear there twice over
// time: line by line while they are drawn, then replaced as a whole when the document is
// delivered. A printout starts as Open and ends as Delivered or Discarded.
class RecordingTarget final : public platform::detail::PrintTarget {
  public:
    RecordingTarget(const TestPrinterSetup& setup, std::shared_ptr<TestPrinterLog> log)
        : setup_(setup), log_(std::move(log)) {
        // Raised here and lowered in the destructor, so the count is back where it was once a
        // context has let go of its target.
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
        // An index stays right when a later document makes the list grow. The first printout gets
        // 1 - 1 = 0.
        current_ = static_cast<int>(log_->printouts.size()) - 1;
        return true;
    }

    // Pages count from 1, so a refusePage of 2 takes page 1 and refuses page 2, and 0 refuses
    // none.
    bool acceptPage(int number) override { return number != setup_.refusePage; }

    bool deliver(const std::vector<SpooledPage>& pages) override {
        auto& printout = log_->printouts.at(current_);
        // The pages recorded during drawing go first; otherwise each page would be listed twice.
        printout.pages.clear();
        for (const auto& page : pages) {
            auto& copy = printout.pages.emplace_back();
            for (const auto& line : page) {
                copy.push_back(PrintedLine{line.x, line.y, line.text});
            }
        }
        printout.state = PrintoutState::Delivered;
        return true;
    }

    void discard() override { log_->printouts.at(current_).state = PrintoutState::Discarded; }

    void escapeCalled(int escape) override { log_->escapes.push_back(escape); }
    void pageBegun() override { log_->printouts.at(current_).pages.emplace_back(); }
    void lineDrawn(const SpooledLine& line) override {
        // The line joins the last page, so pageBegun() must have come first.
        log_->printouts.at(current_).pages.back().push_back(PrintedLine{line.x, line.y, line.text});
    }
    void callingAbortProc(int page) override {
        // Counted before the hook runs, so the hook already sees this call in the log.
        ++log_->abortProcCalls;
        if (setup_.beforeAbortProc) {
            setup_.beforeAbortProc(page);
        }
    }

  private:
    TestPrinterSetup setup_;
    std::shared_ptr<TestPrinterLog> log_;
    // Stays -1 until open() succeeds; at() has no such entry, so the calls that use it need an
    // open document.
    int current_ = -1;
};

} // namespace

std::unique_ptr<platform::detail::PrintTarget>
platform::detail::makeTestPrintTarget(std::string_view driver, const char* device,
                                      const char* port) {
    for (const auto& printer : installed()) {
        if (sameDriverName(printer.name, driver)) {
            // The request is logged before the target exists. A null device is recorded as an
            // empty string, while a null port leaves the field as it was made.
            auto& created = printer.log->created.emplace_back();
            created.device = device != nullptr ? device : "";
            if (port != nullptr) {
                created.port = port;
            }
            return std::make_unique<RecordingTarget>(printer.setup, printer.log);
        }
    }
    return nullptr;
}

std::shared_ptr<TestPrinterLog> platform::test::installTestPrinter(std::string_view driverName,
                                                                   TestPrinterSetup setup) {
    // The lookup takes the first match, so an older driver of the same name would hide the new one
    // if it stayed.
    removeTestPrinter(driverName);
    auto log = std::make_shared<TestPrinterLog>();
    installed().push_back({std::string(driverName), std::move(setup), log});
    return log;
}

// Targets already made keep working, since each holds its own copy of the setup and a share of the
// log.
void platform::test::removeTestPrinter(std::string_view driverName) {
    std::erase_if(installed(), [&](const InstalledPrinter& printer) {
        return platform::detail::sameDriverName(printer.name, driverName);
    });
}
