// A private message bus (dbus-daemon started for the test) with a stand-in for the login manager's
// Manager.PowerOff on it. The stand-in records every call and answers as told: done, or refused with
// an access-denied error. Everything runs on the calling thread's event loop.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QThread>

#include <filesystem>
#include <string>
#include <vector>

#include "TempDir.h"

extern char** environ;

namespace testenv {

class FakeLogindObject : public QDBusVirtualObject {
 public:
  struct Call {
    QString member;
    bool interactive = false;
  };
  std::vector<Call> calls;
  QString refusal;  // empty: calls succeed

  QString introspect(const QString&) const override { return {}; }
  // Returning false leaves the message unhandled, and Qt answers the caller with an error of its
  // own.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != "org.freedesktop.login1.Manager") return false;
    const QList<QVariant> args = message.arguments();
    // Recorded before the reply and whatever the member is, so refused calls and unexpected
    // methods show up in `calls` too. A call without arguments counts as not interactive.
    calls.push_back({message.member(), !args.isEmpty() && args.front().toBool()});
    connection.send(refusal.isEmpty() ? message.createReply()
                                      : message.createErrorReply("org.freedesktop.DBus.Error.AccessDenied", refusal));
    return true;
  }
};

class FakeLogind {
 public:
  FakeLogind() {
    const std::string socket = dir_.str() + "/bus";
    address_ = QString::fromStdString("unix:path=" + socket);
    const std::string addressOption = "--address=unix:path=" + socket;
    // With --nofork the spawned process stays the daemon itself, so daemon_ is the pid the
    // destructor has to stop.
    std::vector<char*> argv{const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"),
                            const_cast<char*>("--nofork"), const_cast<char*>("--nopidfile"),
                            const_cast<char*>(addressOption.c_str()), nullptr};
    // On failure daemon_ goes back to 0, which skips both the wait below and the kill in the
    // destructor.
    if (posix_spawnp(&daemon_, "dbus-daemon", nullptr, nullptr, argv.data(), environ) != 0) daemon_ = 0;
    // The daemon creates its socket some time after the spawn returns, so connecting at once could
    // fail. The wait ends after ten seconds at the latest.
    QElapsedTimer clock;
    clock.start();
    while (daemon_ && !std::filesystem::exists(socket) && clock.elapsed() < 10000) QThread::msleep(10);
    // Qt keeps connections by name for the whole process; the object's address keeps two live
    // instances apart.
    name_ = "fake-logind-" + QString::number(reinterpret_cast<quintptr>(this));
    QDBusConnection service = QDBusConnection::connectToBus(address_, name_);
    if (!service.isConnected()) return;
    // The object is registered before the service name, so a client that finds the name also finds
    // the object behind it.
    service.registerVirtualObject("/org/freedesktop/login1", &object_);
    ready_ = service.registerService("org.freedesktop.login1");
  }
  // Waiting for the daemon reaps it and ensures it has ended before dir_, which holds its socket,
  // is destroyed.
  ~FakeLogind() {
    QDBusConnection::disconnectFromBus(name_);
    for (const QString& client : clients_) QDBusConnection::disconnectFromBus(client);
    if (daemon_) {
      kill(daemon_, SIGTERM);
      waitpid(daemon_, nullptr, 0);
    }
  }
  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;

  bool ready() const { return ready_; }
  // A connection of its own for the code under test.
  QDBusConnection client() {
    // The number is the count of earlier clients, giving -client-0, then -client-1. A repeated
    // name would return the existing connection instead of opening another.
    const QString name = name_ + "-client-" + QString::number(clients_.size());
    clients_.push_back(name);
    return QDBusConnection::connectToBus(address_, name);
  }
  FakeLogindObject& object() { return object_; }

 private:
  TempDir dir_;
  QString address_;
  QString name_;
  std::vector<QString> clients_;
  pid_t daemon_ = 0;
  bool ready_ = false;
  FakeLogindObject object_;
};

}  // namespace testenv
