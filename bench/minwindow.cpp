// The yardstick for start-up: the least a Qt Widgets program does to show a
// window with one row of text, the size of the main window and its first
// row where the main window's is.
#include <QApplication>
#include <QPainter>
#include <QWidget>

namespace {

class Row final : public QWidget {
  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        p.setPen(Qt::black);
        p.drawText(8, 40, QStringLiteral("001 BANNER 120x40"));
    }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Row window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.resize(960, 768);
    window.show();
    return QApplication::exec();
}
