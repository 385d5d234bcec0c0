// The companion identifier docked under the player: starting its program, waiting (bounded) for its
// window, placing that window under the player's frame after every move, resize or roll-up, and ending
// the companion when the player closes. Only the process this player started is ever ended, and only
// while it still runs the program that was started.
#pragma once

#include <sys/types.h>

#include <QElapsedTimer>
#include <QObject>
#include <QRect>
#include <QString>
#include <QTimer>

#include "platform/desktop/X11Desktop.h"

class QWidget;

namespace lirano::companion {

// The companion's main window class, which it registers for that window.
inline constexpr const char* kCompanionWindowClass = "kafo::WindowEvents";
inline constexpr int kDockedHeight = 100;

// Where the companion goes for a player frame: same left and width, directly below, 100 high.
QRect dockedRect(const QRect& playerFrame);

// True when any top-level window of the companion's class exists (whoever started it); false where the
// player is no X11 client.
bool companionWindowExists();

struct DockTiming {
  int pollMs = 50;          // how often the wait looks for the window
  int waitLimitMs = 20000;  // the wait gives up after this long
  int settleMs = 100;       // quiet time after the last move or resize that counts as its end
};

class CompanionDock : public QObject {
  Q_OBJECT

 public:
  // Watches `player` for moves and resizes; `player` outlives the dock.
  explicit CompanionDock(QWidget* player, DockTiming timing = DockTiming());
  ~CompanionDock() override;

  // Starts the program (no shell) and waits for its window; false when a start is still waiting or
  // the program could not be started.
  bool start(const QString& program);
  bool waiting() const { return waitTimer_.isActive(); }

  // The process this player started, 0 when none was started or it has ended.
  pid_t startedProcess() const;

  // The window to dock: the started process's own window of the companion's class; 0 when there is
  // none. A companion someone else started is left where its user put it.
  platform::desktop::WindowId window() const;

  // Places the window under the player, raises and shows it, and gives the focus back to the player.
  // False when there is no window to dock.
  bool dock();

  // The player closes: the wait stops and the started companion is asked to end when it still runs
  // the program that was started. True when a process was asked to end.
  bool end();

 signals:
  // The wait ended: the window was found (and docked), or not (the process died, or time ran out).
  void waitEnded(bool found);
  // The player's move or resize came to rest (the window system's end of a move or resize).
  void moveEnded();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void poll();
  void stopWaiting(bool found);

  QWidget* player_;
  DockTiming timing_;
  QTimer waitTimer_;
  QTimer settleTimer_;
  QElapsedTimer waitClock_;
  pid_t pid_ = 0;
  std::string executable_;  // the started program as the kernel names it
};

}  // namespace lirano::companion
