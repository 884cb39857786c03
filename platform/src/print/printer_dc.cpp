// CreateDC, DeleteDC and the printer escapes over a spooling printer context.
#include "printer_dc.h"

#include <cctype>
#include <cstring>

#include "gui/device_contexts.h"
#include "host/log.h"
#include "win/gdi.h"

namespace platform::detail {

bool sameDriverName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    // The sizes are equal here, so one index serves both. The casts matter because tolower is
    // undefined for negative char values.
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

namespace {

struct RegisteredDriver {
    std::string name;
    PrinterDriver make;
};

// Built on first use, so a driver can be registered during another file's static initialisation.
std::vector<RegisteredDriver>& registeredDrivers() {
    static std::vector<RegisteredDriver> drivers;
    return drivers;
}

// A null result means that no name matched or that the matching driver made no target; CreateDC
// then tries the host's own target in both cases.
std::unique_ptr<PrintTarget> makeRegisteredTarget(std::string_view driver, const char* device,
                                                  const char* port) {
    for (const RegisteredDriver& registered : registeredDrivers()) {
        if (sameDriverName(registered.name, driver)) {
            return registered.make(device, port);
        }
    }
    return nullptr;
}

} // namespace

void registerPrinterDriver(std::string_view name, PrinterDriver driver) {
    // Dropping the old entry first keeps one entry per name, whatever its case: registering "pdf"
    // replaces "PDF".
    unregisterPrinterDriver(name);
    registeredDrivers().push_back({std::string(name), std::move(driver)});
}

void unregisterPrinterDriver(std::string_view name) {
    std::erase_if(registeredDrivers(),
                  [&](const RegisteredDriver& d) { return sameDriverName(d.name, name); });
}

namespace {

// Collects the lines of one page and hands them to the target when the page ends. A document is
// open from a successful STARTDOC until ENDDOC, ABORTDOC or a failure; text and page escapes are
// refused outside that span.
class PrinterContext final : public DeviceContext {
  public:
    explicit PrinterContext(std::unique_ptr<PrintTarget> target) : target_(std::move(target)) {}
    ~PrinterContext() override {
        // A context destroyed in the middle of a document discards it rather than finishing it.
        if (open_) {
            abandon();
        }
    }

    void setHandle(HDC hdc) { handle_ = hdc; }

    bool textMetrics(TEXTMETRIC* tm) override {
        if (tm == nullptr) {
            return false;
        }
        *tm = target_->metrics();
        return true;
    }

    bool textOut(int x, int y, std::string_view text) override {
        if (!open_) {
            return false;
        }
        // The text is copied because the page is printed only later, at NEWFRAME or ENDDOC.
        page_.push_back(SpooledLine{x, y, std::string(text)});
        target_->lineDrawn(page_.back());
        return true;
    }

    int escape(int code, int count, const void* in, void* out) override {
        // The target hears of every code, including those answered with 0 below.
        target_->escapeCalled(code);
        switch (code) {
        case SETABORTPROC:
            // The input pointer is itself the procedure's address, not a pointer to it. Null
            // removes the procedure.
            abortProc_ = reinterpret_cast<ABORTPROC>(const_cast<void*>(in));
            return 1;
        case STARTDOC:
            return startDoc(count, static_cast<const char*>(in));
        case GETPHYSPAGESIZE: {
            const auto size = target_->pageSize();
            if (!size || out == nullptr) {
                return SP_ERROR;
            }
            *static_cast<POINT*>(out) = *size;
            return 1;
        }
        case NEWFRAME:
            return newFrame();
        case ENDDOC:
            return endDoc();
        case ABORTDOC:
            if (!open_) {
                return SP_ERROR;
            }
            abandon();
            return 1;
        default:
            return 0; // not implemented by this device
        }
    }

  private:
    int startDoc(int count, const char* name) {
        if (open_) {
            return SP_ERROR;
        }
        std::string_view documentName;
        if (name != nullptr) {
            // A count that is not negative caps the name, which may still end earlier: "Report"
            // with count 3 gives "Rep", with count 20 "Report". A negative count reads up to the
            // terminator.
            documentName = std::string_view(
                name, count >= 0 ? strnlen(name, static_cast<std::size_t>(count)) : strlen(name));
        }
        // The state changes only after the target has opened, so a failed STARTDOC can be tried
        // again.
        if (!target_->open(documentName)) {
            return SP_ERROR;
        }
        open_ = true;
        pagesEnded_ = 0;
        page_.clear();
        target_->pageBegun();
        return 1;
    }

    // The page is rendered before the abort procedure runs: a Cancel pressed
    // while it was drawn is seen before the next one is begun.
    int newFrame() {
        if (!open_) {
            return SP_ERROR;
        }
        // Pages count from 1 within each document. A page the target does not accept is never
        // printed, and either refusal ends the whole document.
        const int page = ++pagesEnded_;
        if (!target_->acceptPage(page) || !target_->printPage(page_)) {
            abandon();
            return SP_ERROR;
        }
        // Emptied before the abort procedure runs, so the printed lines cannot turn up again on
        // the next page.
        page_.clear();
        if (!callAbortProc(page)) {
            abandon();
            return SP_APPABORT;
        }
        target_->pageBegun();
        return 1;
    }

    int endDoc() {
        if (!open_) {
            return SP_ERROR;
        }
        // Unlike in newFrame, the procedure is asked before the remaining lines are printed, so a
        // Cancel here keeps them off the printer. Page 0 tells the target that this call belongs
        // to no ended page.
        if (!callAbortProc(0)) {
            abandon();
            return SP_APPABORT;
        }
        // The page begun by the last NEWFRAME holds nothing: no blank sheet.
        if (!page_.empty() && !target_->printPage(page_)) {
            abandon();
            return SP_ERROR;
        }
        // Closed before finish(), so a failure there returns SP_ERROR without a discard, and the
        // destructor does not discard either.
        open_ = false;
        page_.clear();
        return target_->finish() ? 1 : SP_ERROR;
    }

    // The abort procedure runs the application's messages while the
    // document is produced; it says whether the document goes on.
    bool callAbortProc(int page) {
        if (abortProc_ == nullptr) {
            return true;
        }
        target_->callingAbortProc(page);
        // Any nonzero answer lets the document go on. The second argument is the error code, and 0
        // reports no error.
        return abortProc_(handle_, 0) != FALSE;
    }

    // The shared way out for cancelled and failed documents. Clearing open_ keeps the destructor
    // from discarding a second time.
    void abandon() {
        open_ = false;
        page_.clear();
        target_->discard();
    }

    std::unique_ptr<PrintTarget> target_;
    HDC handle_ = 0;
    // Kept from one document to the next: startDoc does not reset it.
    ABORTPROC abortProc_ = nullptr;
    bool open_ = false;
    int pagesEnded_ = 0;
    SpooledPage page_;
};

} // namespace
} // namespace platform::detail

using platform::detail::makeRegisteredTarget;
using platform::detail::PrinterContext;

HDC CreateDC(const char* driver, const char* device, const char* port, const void*) {
    namespace lg = platform::log;
    if (driver == nullptr) {
        lg::write(lg::Level::Warn, "cannot print: the printer %s names no driver",
                  device != nullptr ? device : "");
        return 0;
    }
    // Registered drivers come first, so one of them can take the place of a host target with the
    // same name.
    auto target = makeRegisteredTarget(driver, device, port);
    if (!target) {
        target = platform::detail::makeHostPrintTarget(driver, device, port);
    }
    if (!target) {
        lg::write(lg::Level::Warn,
                  "cannot print: driver \"%s\" of the printer %s is not CUPS or PDF, or it "
                  "lacks its queue or its file",
                  driver, device != nullptr ? device : "");
        return 0;
    }
    auto context = std::make_unique<PrinterContext>(std::move(target));
    // Ownership moves into addDeviceContext, yet the handle is known only after that call; this
    // pointer is how the context still gets it for its abort procedure.
    PrinterContext* raw = context.get();
    const HDC hdc = platform::detail::addDeviceContext(std::move(context));
    raw->setHandle(hdc);
    return hdc;
}

BOOL DeleteDC(HDC hdc) {
    auto* dc = platform::detail::findDeviceContext(hdc);
    // The cast gives null both for an unknown handle and for a context that is not a printer's, so
    // neither is removed here.
    if (dynamic_cast<PrinterContext*>(dc) == nullptr) {
        return FALSE;
    }
    return platform::detail::removeDeviceContext(hdc) ? TRUE : FALSE;
}

int Escape(HDC hdc, int escape, int count, const void* in, void* out) {
    auto* dc = platform::detail::findDeviceContext(hdc);
    if (dc == nullptr) {
        return SP_ERROR;
    }
    // Goes to whatever kind of context the handle names, not just to printers.
    return dc->escape(escape, count, in, out);
}
