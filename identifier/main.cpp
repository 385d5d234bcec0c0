// Soniqa: names the song that is playing.
#include <QGuiApplication>
#include <QRasterWindow>
#include <QPainter>

namespace {

class PlaceholderWindow : public QRasterWindow {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(40, 40, 48));
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, "Soniqa");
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
