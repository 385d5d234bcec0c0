// The end of the user's session as the programs see it: SIGTERM, SIGINT and SIGHUP become one signal on
// the UI thread, so a program closes its window the ordinary way (saving what it saves at a close).
#pragma once

#include <QObject>

class QSocketNotifier;

namespace platform::session {

class SessionEvents : public QObject {
  Q_OBJECT

 public:
  // Installs the signal handlers; one instance per program.
  explicit SessionEvents(QObject* parent = nullptr);
  ~SessionEvents() override;

 signals:
  // The session ends or the program was asked to end; `signalNumber` says by which signal.
  void endRequested(int signalNumber);

 private:
  void readSignal();

  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace platform::session
