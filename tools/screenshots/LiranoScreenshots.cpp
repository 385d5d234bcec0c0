// Screenshots of the player's main window: each mode, and each floating panel opened in Audio Files
// mode, grabbed offscreen into <folder>/*.png. The player runs in a scratch app folder with a few
// generated tracks in its list, so the pictures show a window in use.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>

#include "player/playback/TrackListBox.h"
#include "player/shell/TFormMyLirano.h"

namespace {

// Builds a mono 16-bit WAVE file at 8000 Hz in memory, holding a sine of amplitude 6000 at about
// 382 Hz (0.3 * 8000 / 2 pi). 95 seconds give 760000 frames, 1520000 data bytes and a RIFF size of
// 1520036.
QByteArray silentWave(double seconds) {
  const quint32 frames = static_cast<quint32>(seconds * 8000);
  QByteArray out("RIFF");
  // WAVE numbers are stored low byte first, whatever the machine's own order.
  auto put32 = [&out](quint32 v) { for (int i = 0; i < 4; ++i) out.append(static_cast<char>((v >> (8 * i)) & 0xFF)); };
  auto put16 = [&out](quint16 v) { out.append(static_cast<char>(v & 0xFF)); out.append(static_cast<char>(v >> 8)); };
  put32(36 + frames * 2);
  out.append("WAVEfmt ");
  put32(16);
  put16(1);
  put16(1);
  put32(8000);
  put32(16000);
  put16(2);
  put16(16);
  out.append("data");
  put32(frames * 2);
  for (quint32 i = 0; i < frames; ++i) put16(static_cast<quint16>(static_cast<qint16>(6000 * std::sin(i * 0.3))));
  return out;
}

bool save(QWidget& window, const QString& folder, const QString& name) {
  // Lets pending layout and paint events run, since no event loop does it between the pictures.
  QApplication::processEvents();
  const QString path = folder + "/" + name + ".png";
  const bool ok = window.grab().save(path);
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to be set before QApplication is built, which loads the platform plugin.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QString folder = QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString("build/screenshots")).absolutePath();
  QDir().mkpath(folder);
  // Declared before the form, so the folder is deleted only after the form is gone.
  QTemporaryDir scratch;
  if (!scratch.isValid()) return 1;
  QDir().mkpath(scratch.path() + "/Music");
  const char* titles[] = {"01 Morning Light.wav", "02 Harbour.wav", "03 Long Road Home.wav", "04 Paper Boats.wav"};
  for (const char* title : titles) {
    QFile file(scratch.path() + "/Music/" + title);
    if (file.open(QIODevice::WriteOnly)) file.write(silentWave(95));
  }
  // Set before the form exists, so that settings looked up through this variable land in the
  // scratch folder, not the user's own.
  qputenv("XDG_CONFIG_HOME", (scratch.path() + "/config").toUtf8());

  StartOptions options;
  options.appDir = scratch.path();
  options.singleInstance = false;
  TFormMyLirano form(options);
  form.show();
  bool ok = save(form, folder, "mode-audio-files-empty");
  form.DropFiles({scratch.path() + "/Music"});
  // app.exec() is never called, so the timer's handler is run by hand.
  form.Timer1Timer();
  // With &= the remaining pictures are still taken after one fails, while the exit status reports
  // the failure.
  ok &= save(form, folder, "mode-audio-files-playing");
  form.ButtonStopClick();
  form.ButtonCdHdClick(form.Image1);
  ok &= save(form, folder, "mode-audio-cd");
  form.ButtonCdHdClick(form.Image1);
  ok &= save(form, folder, "mode-net-radio");
  form.ButtonCdHdClick(form.Image1);
  form.DropFiles({scratch.path() + "/Music"});

  form.Image1ContextPopup();
  ok &= save(form, folder, "panel-settings");
  form.BordCloseClick();
  form.Label23ContextPopup();
  ok &= save(form, folder, "panel-equalizer");
  form.Label23ContextPopup();
  for (TPanel* panel : {form.p_sleep, form.p_recSet, form.p_radioSet, form.p_ID3info}) {
    panel->move(12, 193);
    panel->show();
    panel->raise();
    // mid(2) drops the p_ prefix: an object named p_recSet gives panel-recset.png.
    ok &= save(form, folder, "panel-" + panel->objectName().mid(2).toLower());
    panel->hide();
  }
  form.Label33Click();
  ok &= save(form, folder, "info-text");
  form.close();
  return ok ? 0 : 1;
}
