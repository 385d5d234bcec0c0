/*
 * Sends one asynchronous D-Bus call per request and turns its reply into answered; a bus that is
 * not connected leads to the same signal, so a caller can wait for answered on either path.
 */
#include "platform/session/PowerOff.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>

namespace platform::session {

PowerOff::PowerOff(const QDBusConnection& bus, QObject* parent) : QObject(parent), bus_(bus) {}

bool PowerOff::request(bool interactive) {
  if (!bus_.isConnected()) {
    const QString reason = bus_.lastError().isValid() ? bus_.lastError().message() : QStringLiteral("no system bus");
    // Deferred to the event loop, so the caller has the false result before answered arrives.
    QTimer::singleShot(0, this, [this, reason] { emit answered(false, reason); });
    return false;
  }
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                     "org.freedesktop.login1.Manager", "PowerOff");
  call << interactive;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
    const QDBusPendingReply<> reply = *done;
    done->deleteLater();
    // An error without text is reported by its D-Bus name, so the reason still says something.
    if (reply.isError()) emit answered(false, reply.error().message().isEmpty() ? reply.error().name() : reply.error().message());
    else emit answered(true, QString());
  });
  return true;
}

}  // namespace platform::session
