// Powering the machine off through the login manager (logind's Manager.PowerOff over D-Bus). The call
// is asynchronous: its answer (done, or refused with logind's reason) arrives as a signal on the thread
// of the object.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace platform::session {

class PowerOff : public QObject {
  Q_OBJECT

 public:
  // The system bus by default; tests give a private bus where a stand-in login manager runs.
  explicit PowerOff(const QDBusConnection& bus = QDBusConnection::systemBus(), QObject* parent = nullptr);

  void setBus(const QDBusConnection& bus) { bus_ = bus; }

  // Sends the request. False (and `answered` with the reason) when the bus cannot be reached.
  // `interactive` lets the login manager ask the user for authorisation where its policy wants that.
  bool request(bool interactive = false);

 signals:
  // accepted: the login manager took the request; otherwise `reason` says why not.
  void answered(bool accepted, const QString& reason);

 private:
  QDBusConnection bus_;
};

}  // namespace platform::session
