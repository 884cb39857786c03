// The host's printers behind the drivers of the Vessaro home: "CUPS" prints
// on the CUPS queue named by the device, "PDF" writes a PDF file at the DOS
// path that the port names.
//
// Either way the pages are rendered, one as each is ended, into a temporary
// file that only ENDDOC hands over: renamed onto the PDF file, or sent to the
// queue through the CUPS client library (which Qt's print support uses too). A
// printout abandoned before that leaves no job in the queue and the PDF file
// as it was.
//
// Device units are dots of a 300 dpi printer. The drawable page is the sheet
// less a margin of half an inch on every side, so a line whose top lies on
// the last line of the page still ends on the sheet.
#include <algorithm>
#include <cstdio>
#include <cups/cups.h>
#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTemporaryFile>

#include "host/host.h"
#include "host/log.h"
#include "print_server.h"
#include "printer_dc.h"

namespace {

constexpr int DOTS_PER_INCH = 300;
constexpr qreal MARGIN_MM = 12.7;
constexpr int FONT_POINTS = 10;

// The job number, 0 when the file was not queued.
int queueFile(const QString& queue, const QString& file, const QString& title,
              const QString& media) {
    auto* printFile = platform::detail::cupsCall<decltype(cupsPrintFile)>("cupsPrintFile");
    if (printFile == nullptr) {
        return 0;
    }
    QByteArray mediaName("media");
    QByteArray mediaValue = media.toLocal8Bit();
    cups_option_t option{mediaName.data(), mediaValue.data()};
    const int job = printFile(queue.toLocal8Bit().constData(), QFile::encodeName(file).constData(),
                              title.toLocal8Bit().constData(), media.isEmpty() ? 0 : 1, &option);
    if (job == 0) {
        auto* lastError =
            platform::detail::cupsCall<decltype(cupsLastErrorString)>("cupsLastErrorString");
        const char* why = lastError != nullptr ? lastError() : nullptr;
        platform::log::write(platform::log::Level::Warn,
                             "cannot print: the job was not taken by CUPS queue %s: %s",
                             queue.toLocal8Bit().constData(),
                             why != nullptr && *why != '\0' ? why : "no reason given");
    }
    return job;
}

// Before the client library is asked anything for the queue: a server that
// does not answer is not asked, and said so.
bool printServerAnswers(const char* queue) {
    const platform::detail::PrintServerAnswer answer = platform::detail::askPrintServer();
    if (!answer.answers) {
        platform::log::write(platform::log::Level::Warn,
                             "cannot print on %s: the print server %s: %s", queue,
                             answer.server.c_str(), answer.why.c_str());
    }
    return answer.answers;
}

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
    // A queue that does not exist (now), or a print server that does not
    // answer, gives a target that refuses STARTDOC.
    static std::unique_ptr<HostPrintTarget> forQueue(const char* device) {
        const bool answers = printServerAnswers(device);
        // Qt's printer asks the server for its default printer as it is made.
        const platform::detail::PrintServerSetAside aside(!answers);
        const QString queue = answers ? findQueue(QString::fromLocal8Bit(device)) : QString();
        auto target = std::unique_ptr<HostPrintTarget>(new HostPrintTarget(
            queue.isEmpty() ? std::make_unique<QPrinter>(QPrinter::HighResolution)
                            : std::make_unique<QPrinter>(QPrinterInfo::printerInfo(queue),
                                                         QPrinter::HighResolution)));
        target->queue_ = queue;
        target->serverAnswered_ = answers;
        target->wanted_ = device;
        target->configure();
        return target;
    }

    // A port whose drive does not exist gives a target that refuses STARTDOC.
    // A file needs no print server: one that does not answer is passed by
    // (the page is then the locale's, not the default printer's).
    static std::unique_ptr<HostPrintTarget> forFile(const char* port) {
        namespace pd = platform::detail;
        const pd::PrintServerAnswer answer = pd::askPrintServer();
        const pd::PrintServerSetAside aside(!answer.answers);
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
        if (toFile_ ? !canWriteFile()
                    : (!serverAnswered_ || queue_.isEmpty() || findQueue(queue_) != queue_)) {
            if (toFile_ || serverAnswered_) {
                reportRefusal();
            }
            return false;
        }
        docName_ =
            QString::fromLatin1(documentName.data(), static_cast<qsizetype>(documentName.size()));
        printer_->setDocName(docName_);
        // Beside the PDF file, so that the rename stays on its file system;
        // hidden, so that the folder's listing does not show it.
        const QString folder = toFile_ ? QFileInfo(file_).absolutePath() : QDir::tempPath();
        spool_ =
            std::make_unique<QTemporaryFile>(folder + QStringLiteral("/.vessaro-print-XXXXXX"));
        if (!spool_->open()) {
            spool_.reset();
            return false;
        }
        // A name without ".pdf" keeps a queue's printer in its own format:
        // the page of the queue, rendered into the file instead of the queue.
        printer_->setOutputFileName(spool_->fileName());
        if (!painter_.begin(printer_.get())) {
            platform::log::write(
                platform::log::Level::Warn, "cannot print: %s refused the document",
                toFile_ ? file_.toLocal8Bit().constData() : queue_.toLocal8Bit().constData());
            spool_.reset();
            return false;
        }
        painter_.setFont(font_);
        painter_.setPen(Qt::black);
        pagesPrinted_ = 0;
        return true;
    }

    bool printPage(const platform::detail::SpooledPage& page) override {
        if (!painter_.isActive() || (pagesPrinted_ > 0 && !printer_->newPage())) {
            return false;
        }
        ++pagesPrinted_;
        const int ascent = QFontMetrics(font_, printer_.get()).ascent();
        for (const auto& line : page) {
            // TextOut places the top of the character cell, Qt the baseline.
            painter_.drawText(
                QPoint(line.x, line.y + ascent),
                QString::fromLatin1(line.text.data(), static_cast<qsizetype>(line.text.size())));
        }
        return true;
    }

    bool finish() override {
        const bool written =
            painter_.isActive() && painter_.end() && spool_ != nullptr && spool_->flush();
        bool delivered = false;
        if (written && toFile_) {
            delivered = replaceFile();
        } else if (written && printServerAnswers(queue_.toLocal8Bit().constData())) {
            delivered = queueFile(queue_, spool_->fileName(), docName_,
                                  printer_->pageLayout().pageSize().key()) > 0;
        }
        spool_.reset();
        return delivered;
    }

    void discard() override {
        if (painter_.isActive()) {
            painter_.end();
        }
        spool_.reset();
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

    // The finished document takes the place of the PDF file in one step; it
    // keeps the permissions of the file it replaces.
    bool replaceFile() {
        const QFileInfo old(file_);
        spool_->setPermissions(old.exists() ? old.permissions()
                                            : QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ReadGroup | QFile::ReadOther);
        if (std::rename(QFile::encodeName(spool_->fileName()).constData(),
                        QFile::encodeName(file_).constData()) != 0) {
            return false;
        }
        spool_->setAutoRemove(false);
        return true;
    }

    std::unique_ptr<QPrinter> printer_;
    QPainter painter_;
    std::unique_ptr<QTemporaryFile> spool_;
    int pagesPrinted_ = 0;
    QString docName_;
    QFont font_;
    QString queue_;
    QString file_;
    std::string wanted_; // the queue or the DOS path as win.ini names it
    bool toFile_ = false;
    bool serverAnswered_ = true; // a server that did not has been reported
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
