// The host's printers behind the drivers of the Vessaro home: "CUPS" prints
// on the CUPS queue named by the device (through Qt's print support), "PDF"
// writes a PDF file at the DOS path that the port names.
//
// Device units are dots of a 300 dpi printer. The drawable page is the sheet
// less a margin of half an inch on every side, so a line whose top lies on
// the last line of the page still ends on the sheet.
#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

#include "host/host.h"
#include "host/log.h"
#include "printer_dc.h"

namespace {

constexpr int DOTS_PER_INCH = 300;
constexpr qreal MARGIN_MM = 12.7;
constexpr int FONT_POINTS = 10;

QString findQueue(const QString& name) {
    for (const QString& queue : QPrinterInfo::availablePrinterNames()) {
        if (queue.compare(name, Qt::CaseInsensitive) == 0) {
            return queue;
        }
    }
    return {};
}

class HostPrintTarget final : public platform::detail::PrintTarget {
  public:
    // A queue that does not exist (now) gives a target that refuses STARTDOC.
    static std::unique_ptr<HostPrintTarget> forQueue(const char* device) {
        const QString queue = findQueue(QString::fromLocal8Bit(device));
        auto target = std::unique_ptr<HostPrintTarget>(new HostPrintTarget(
            queue.isEmpty() ? std::make_unique<QPrinter>(QPrinter::HighResolution)
                            : std::make_unique<QPrinter>(QPrinterInfo::printerInfo(queue),
                                                         QPrinter::HighResolution)));
        target->queue_ = queue;
        target->wanted_ = device;
        target->configure();
        return target;
    }

    // A port whose drive does not exist gives a target that refuses STARTDOC.
    static std::unique_ptr<HostPrintTarget> forFile(const char* port) {
        auto target = std::unique_ptr<HostPrintTarget>(
            new HostPrintTarget(std::make_unique<QPrinter>(QPrinter::HighResolution)));
        if (const auto path = platform::hostPath(port)) {
            target->file_ = QString::fromStdString(*path);
            target->printer_->setOutputFormat(QPrinter::PdfFormat);
            target->printer_->setOutputFileName(target->file_);
        }
        target->toFile_ = true;
        target->wanted_ = port;
        target->configure();
        return target;
    }

    TEXTMETRIC metrics() override {
        const QFontMetrics fm(font_, printer_.get());
        TEXTMETRIC tm;
        tm.tmHeight = fm.height();
        tm.tmAscent = fm.ascent();
        tm.tmDescent = fm.descent();
        const int emHeight = qRound(FONT_POINTS * printer_->resolution() / 72.0);
        tm.tmInternalLeading = std::max(0, fm.height() - emHeight);
        tm.tmExternalLeading = std::max(0, fm.leading());
        tm.tmAveCharWidth = fm.averageCharWidth();
        tm.tmMaxCharWidth = fm.maxWidth();
        return tm;
    }

    std::optional<POINT> pageSize() override {
        const QRect page = printer_->pageLayout().paintRectPixels(printer_->resolution());
        if (page.isEmpty()) {
            return std::nullopt;
        }
        return POINT{page.width(), page.height()};
    }

    bool open(std::string_view documentName) override {
        if (toFile_ ? !canWriteFile() : (queue_.isEmpty() || findQueue(queue_) != queue_)) {
            reportRefusal();
            return false;
        }
        printer_->setDocName(
            QString::fromLatin1(documentName.data(), static_cast<qsizetype>(documentName.size())));
        return true;
    }

    bool deliver(const std::vector<platform::detail::SpooledPage>& pages) override {
        QPainter painter;
        if (!painter.begin(printer_.get())) {
            platform::log::write(
                platform::log::Level::Warn, "cannot print: %s refused the document",
                toFile_ ? file_.toLocal8Bit().constData() : queue_.toLocal8Bit().constData());
            return false;
        }
        painter.setFont(font_);
        painter.setPen(Qt::black);
        const int ascent = QFontMetrics(font_, printer_.get()).ascent();
        bool first = true;
        for (const auto& page : pages) {
            if (!first) {
                printer_->newPage();
            }
            first = false;
            for (const auto& line : page) {
                // TextOut places the top of the character cell, Qt the baseline.
                painter.drawText(QPoint(line.x, line.y + ascent),
                                 QString::fromLatin1(line.text.data(),
                                                     static_cast<qsizetype>(line.text.size())));
            }
        }
        return painter.end();
    }

  private:
    explicit HostPrintTarget(std::unique_ptr<QPrinter> printer) : printer_(std::move(printer)) {}

    // After the output format: a change of format starts the printer afresh.
    void configure() {
        printer_->setResolution(DOTS_PER_INCH);
        printer_->setFullPage(false);
        printer_->setPageMargins(QMarginsF(MARGIN_MM, MARGIN_MM, MARGIN_MM, MARGIN_MM),
                                 QPageLayout::Millimeter);
        font_ = QFont(QStringLiteral("DejaVu Sans Mono"));
        font_.setStyleHint(QFont::TypeWriter);
        font_.setFixedPitch(true);
        font_.setPointSize(FONT_POINTS);
    }

    void reportRefusal() const {
        namespace lg = platform::log;
        if (!toFile_) {
            lg::write(lg::Level::Warn, "cannot print: no CUPS queue %s (lpstat -p lists them)",
                      wanted_.c_str());
        } else if (file_.isEmpty()) {
            lg::write(lg::Level::Warn, "cannot print: the drive of %s does not exist",
                      wanted_.c_str());
        } else {
            const QFileInfo info(file_);
            lg::write(lg::Level::Warn, "cannot print: %s (%s): %s", wanted_.c_str(),
                      file_.toLocal8Bit().constData(),
                      info.dir().exists() ? "the file cannot be written"
                                          : "its folder does not exist");
        }
    }

    // Tried without truncating: an existing file stays as it is until the
    // document is delivered, and a file made for the test is removed again.
    bool canWriteFile() const {
        if (file_.isEmpty()) {
            return false;
        }
        QFile file(file_);
        const bool existed = file.exists();
        if (!file.open(QIODevice::ReadWrite)) {
            return false;
        }
        file.close();
        if (!existed) {
            file.remove();
        }
        return true;
    }

    std::unique_ptr<QPrinter> printer_;
    QFont font_;
    QString queue_;
    QString file_;
    std::string wanted_; // the queue or the DOS path as win.ini names it
    bool toFile_ = false;
};

} // namespace

std::unique_ptr<platform::detail::PrintTarget>
platform::detail::makeHostPrintTarget(std::string_view driver, const char* device,
                                      const char* port) {
    if (sameDriverName(driver, "CUPS")) {
        if (device == nullptr || *device == '\0') {
            return nullptr;
        }
        return HostPrintTarget::forQueue(device);
    }
    if (sameDriverName(driver, "PDF")) {
        if (port == nullptr || *port == '\0') {
            return nullptr;
        }
        return HostPrintTarget::forFile(port);
    }
    return nullptr;
}
