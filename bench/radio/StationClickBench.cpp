// Time from a click on a station button to the first sound (a level on the radio stream), with the
// station on loopback: once with a 64 KiB burst on connect (an Icecast server's default) and once with
// a burst that fills the player's whole network buffer.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>

#include <cstdio>

#include "BenchStation.h"
#include "player/radio/RadioList.h"
#include "player/radio/TMyButton.h"
#include "player/shell/TFormMyLirano.h"

namespace {

double clickToSound(const QString& appDir, const std::string& url) {
  QStringList list;
  list << "Bench FM" << QString::fromStdString(url) << "none";
  lirano::radio::padRadioList(list);
  QDir().mkpath(appDir + "RLists");
  QDir().mkpath(appDir + "config");
  lirano::radio::writeRadioListFile(appDir + "RLists/Lirano.rls", list, (appDir + "config/user.key").toStdString());
  QFile settings(appDir + "Settings.ini");
  if (!settings.open(QIODevice::WriteOnly)) return -1;
  settings.write("/rec\r\n10\r\n\r\n\r\n1\r\n0\r\n0^4^\r\n\r\n0\r\n201\r\n");
  settings.close();
  StartOptions options;
  options.appDir = appDir;
  options.singleInstance = false;
  options.keyFile = appDir + "config/user.key";
  auto form = std::make_unique<TFormMyLirano>(options);
  form->show();
  QElapsedTimer timer;
  timer.start();
  form->StationButtons[0]->click();
  double ms = -1;
  while (timer.elapsed() < 60000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const HSTREAM s = form->state().RadioStream;
    if (s && BASS_ChannelIsActive(s) == BASS_ACTIVE_PLAYING && BASS_ChannelGetLevel(s) > 0) {
      ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
      break;
    }
  }
  form->close();
  form.reset();
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  char folder[] = "/tmp/radio-click.XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::string mp3 = radiobench::makeMp3(folder, 30);
  if (mp3.empty()) return 1;
  radiobench::ChildStation icecastLike(mp3, 64 * 1024, 16000);
  radiobench::ChildStation fullBurst(mp3, 200 * 1024, 16000);
  QApplication app(argc, argv);
  const int rounds = 3;
  for (auto* station : {&icecastLike, &fullBurst}) {
    for (int i = 0; i < rounds; ++i) {
      const QString dir = QString::fromLatin1(folder) + QStringLiteral("/app%1%2/").arg(station == &icecastLike).arg(i);
      const double ms = clickToSound(dir, station->url());
      std::printf("%s round %d click_to_first_sound_ms %.0f\n", station == &icecastLike ? "burst_64KiB" : "burst_200KiB", i + 1, ms);
      std::fflush(stdout);
    }
  }
  std::system(("rm -rf '" + std::string(folder) + "'").c_str());
  return 0;
}
