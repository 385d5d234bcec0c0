// Time from the tray's "Search with Soniqa" to Soniqa's window sitting docked under the player (a real
// Soniqa start each time), and the delay from the window system's move of the player to the companion
// following it (the move counts as ended after a short quiet time, which is part of the figure).
#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "platform/desktop/X11Desktop.h"
#include "platform/process/Processes.h"
#include "player/shell/TFormMyLirano.h"

namespace {

using platform::desktop::WindowId;
using platform::desktop::WindowRect;

// QApplication keeps a reference to argc and uses argv for as long as it lives, so these have
// static storage and the name is a writable array.
int argc = 1;
char arg0[] = "companion_dock_bench";
char* argv[] = {arg0, nullptr};

// A player window with a scratch folder as its application folder. The folder is declared before
// the form, so it outlives the form.
struct Player {
  QTemporaryDir dir;
  std::unique_ptr<TFormMyLirano> form;

  Player() {
    // A link to the built Soniqa, so that it can be found in the scratch folder.
    QFile::link(QStringLiteral(LIRANO_APP_DIR "/Soniqa"), dir.path() + "/Soniqa");
    StartOptions options;
    options.appDir = dir.path();
    options.singleInstance = false;
    form = std::make_unique<TFormMyLirano>(options);
    form->show();
    (void)QTest::qWaitForWindowExposed(form.get());
  }
  ~Player() {
    form->close();
    form.reset();
  }

  // Compares the rectangle the window system reports for the companion with the one dockedRect
  // derives from the player's current frame. The match must be exact, and a companion without a
  // window yet counts as not docked.
  bool docked() const {
    const WindowId window = form->companion().window();
    WindowRect rect;
    if (!window || !platform::desktop::windowRect(window, rect)) return false;
    const QRect wanted = lirano::companion::dockedRect(form->frameGeometry());
    return rect == WindowRect{wanted.x(), wanted.y(), wanted.width(), wanted.height()};
  }
  // Keeps Qt's events running between checks, as docking depends on them. The condition is tested
  // before the clock, so one that already holds returns true at once; false means that more than
  // `ms` milliseconds went by.
  template <typename Condition>
  static bool until(Condition condition, int ms = 30000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
      if (clock.elapsed() > ms) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
  }
  // The pid is taken before end(), so the wait does not depend on what the companion remembers
  // afterwards. Waiting for the process to go makes the next iteration a real start.
  void endCompanion() {
    const pid_t pid = form->companion().startedProcess();
    form->companion().end();
    until([pid] { return !platform::process::processAlive(pid); });
  }
};

// Both variables are set before QApplication is constructed, because Qt chooses its platform
// plug-in at that moment. The application is static, so both benchmarks share one.
bool ready(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs an X display (run through scripts/test-env.sh)");
    return false;
  }
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("PULSE_SERVER", "unix:/nonexistent/companion-bench", 1);
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
  return true;
}

void BM_SearchWithSoniqaToDocked(benchmark::State& state) {
  if (!ready(state)) return;
  Player player;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    player.form->SearchWithSoniqa->trigger();
    if (!Player::until([&] { return player.docked(); })) {
      state.SkipWithError("Soniqa was not docked");
      break;
    }
    // Recorded before endCompanion(), so the shutdown is not part of the figure.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    player.endCompanion();
  }
}
BENCHMARK(BM_SearchWithSoniqaToDocked)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_RedockAfterPlayerMove(benchmark::State& state) {
  if (!ready(state)) return;
  // One companion serves all the iterations here; its start lies outside the timed loop.
  Player player;
  player.form->SearchWithSoniqa->trigger();
  if (!Player::until([&] { return player.docked(); })) {
    state.SkipWithError("Soniqa was not docked");
    return;
  }
  const WindowId self = static_cast<WindowId>(player.form->winId());
  int step = 0;
  for (auto _ : state) {
    // Both coordinates change at each step, so a target never equals the one before it: step 0
    // gives (100, 80), step 9 (460, 120) and step 10 (100, 140).
    const QPoint target(100 + 40 * (step % 10), 80 + 20 * (step % 7));
    ++step;
    const auto begin = std::chrono::steady_clock::now();
    platform::desktop::moveWindow(self, target.x(), target.y(), player.form->width(), player.form->height());
    // docked() alone would still hold at the old place until Qt learns of the move, so the frame
    // must have reached the target as well.
    if (!Player::until([&] { return player.form->frameGeometry().topLeft() == target && player.docked(); })) {
      state.SkipWithError("the companion did not follow");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  }
  player.endCompanion();
}
BENCHMARK(BM_RedockAfterPlayerMove)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
