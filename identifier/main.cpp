// Soniqa: names the song that is playing.
#include <QGuiApplication>
#include <QRasterWindow>
#include <QPainter>

namespace {

class PlaceholderWindow : public QRasterWindow {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRect area(0, 0, width(), height());
    painter.fillRect(area, QColor(40, 40, 48));
    painter.setPen(Qt::white);
    painter.drawText(area, Qt::AlignCenter, "Soniqa");
  }
};

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  PlaceholderWindow window;
  window.setTitle("Soniqa");
  window.resize(200, 66);
  window.show();
  return app.exec();
}
