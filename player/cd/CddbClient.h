// The HTTP client of the CDDB look-up: one asynchronous GET at a time, through the proxy settings, with
// a time-out and a cap on the answer's size; its completion is one signal on the user-interface thread.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

#include "platform/threads/QueuedCalls.h"

namespace platform::http {
class Transfer;
struct Result;
}  // namespace platform::http

namespace lirano::cd {

struct ProxySettings {
  QString host, port, user, password;  // no proxy when host is empty
};

class CddbClient : public QObject {
  Q_OBJECT

 public:
  explicit CddbClient(QObject* parent = nullptr);
  ~CddbClient() override;

  // The in-flight request's kind: 1 = query, 2 = read (HttpC.Tag); 0 when idle.
  int Tag = 0;
  bool ready() const { return !transfer_; }

  // GET "http://" + hostAndPath; the answer arrives as requestDone.
  void get(const QString& hostAndPath, const ProxySettings& proxy);
  // Drops the request in flight; no requestDone follows.
  void cancel();

  static constexpr int kTimeoutMs = 20000;

 signals:
  // error: 0, or a system error code (connection refused, time-out, host not found...) with its text.
  void requestDone(int error, const QString& errorText, const QByteArray& body);

 private:
  void finish(std::uint64_t request, platform::http::Result result);
  void drop();

  // Each request's number: an answer of a dropped one that was already on its way is ignored.
  std::uint64_t request_ = 0;
  std::unique_ptr<platform::http::Transfer> transfer_;
  platform::threads::QueuedCalls* calls_ = new platform::threads::QueuedCalls(this);
};

}  // namespace lirano::cd
