#include "player/companion/CompanionDock.h"

#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QWidget>

#include "platform/process/Processes.h"

namespace lirano::companion {

namespace {

using platform::desktop::WindowId;
using platform::desktop::WindowInfo;

bool ofCompanionClass(const WindowInfo& info) {
  return info.className == kCompanionWindowClass || info.instanceName == kCompanionWindowClass;
}

}  // namespace

QRect dockedRect(const QRect& playerFrame) {
  return {playerFrame.x(), playerFrame.y() + playerFrame.height(), playerFrame.width(), kDockedHeight};
}

bool companionWindowExists() {
  // The player sees other programs' windows only when it is an X11 client itself.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
  for (const WindowInfo& info : platform::desktop::topLevelWindows())
    if (ofCompanionClass(info)) return true;
  return false;
}

CompanionDock::CompanionDock(QWidget* player, DockTiming timing) : player_(player), timing_(timing) {
  waitTimer_.setInterval(timing_.pollMs);
  connect(&waitTimer_, &QTimer::timeout, this, [this] { poll(); });
  settleTimer_.setSingleShot(true);
  settleTimer_.setInterval(timing_.settleMs);
  connect(&settleTimer_, &QTimer::timeout, this, &CompanionDock::moveEnded);
  player_->installEventFilter(this);
}

CompanionDock::~CompanionDock() {
  if (player_) player_->removeEventFilter(this);
}

bool CompanionDock::start(const QString& program) {
  if (waiting()) return false;
  // The program path is one argument, spaces and all: it can name no other program.
  const pid_t pid = platform::process::spawnProgram({program.toStdString()});
  if (pid == 0) return false;
  pid_ = pid;
  // The kernel names a process's program by its resolved path.
  executable_ = QFileInfo(program).canonicalFilePath().toStdString();
  waitClock_.start();
  waitTimer_.start();
  return true;
}

pid_t CompanionDock::startedProcess() const {
  if (pid_ == 0 || !platform::process::processAlive(pid_)) return 0;
  // A finished companion's number may have gone to another program since.
  return platform::process::processExecutable(pid_) == executable_ ? pid_ : 0;
}

WindowId CompanionDock::window() const {
  const pid_t own = startedProcess();
  if (!own) return 0;
  for (const WindowInfo& info : platform::desktop::topLevelWindows())
    if (ofCompanionClass(info) && static_cast<pid_t>(info.pid) == own) return info.id;
  return 0;
}

bool CompanionDock::dock() {
  // The player's own position is known to the window system only when it is an X11 window.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
  const WindowId companion = window();
  if (!companion) return false;
  const QRect target = dockedRect(player_->frameGeometry());
  platform::desktop::moveWindow(companion, target.x(), target.y(), target.width(), target.height());
  platform::desktop::raiseWindow(companion);
  platform::desktop::showWindow(companion);
  // The keyboard stays with the player.
  if (player_->isVisible()) platform::desktop::focusWindow(static_cast<WindowId>(player_->winId()));
  return true;
}

bool CompanionDock::end() {
  if (waiting()) stopWaiting(false);
  const pid_t own = startedProcess();
  pid_ = 0;
  return own && platform::process::terminateProcess(own);
}

void CompanionDock::poll() {
  const pid_t own = startedProcess();
  if (!own) {
    stopWaiting(false);
    return;
  }
  for (const WindowInfo& info : platform::desktop::topLevelWindows()) {
    if (ofCompanionClass(info) && static_cast<pid_t>(info.pid) == own) {
      stopWaiting(true);
      return;
    }
  }
  if (waitClock_.elapsed() >= timing_.waitLimitMs) stopWaiting(false);
}

void CompanionDock::stopWaiting(bool found) {
  waitTimer_.stop();
  emit waitEnded(found);
}

bool CompanionDock::eventFilter(QObject* watched, QEvent* event) {
  if (watched == player_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) settleTimer_.start();
  return QObject::eventFilter(watched, event);
}

}  // namespace lirano::companion
