// The HTTP client of the CDDB look-up: one asynchronous GET at a time, through the proxy settings, with
// a time-out and a cap on the answer's size; its completion is one signal on the user-interface thread.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QNetworkReply>

class QNetworkAccessManager;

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
  bool ready() const { return !reply_; }

  // GET "http://" + hostAndPath; the answer arrives as requestDone.
  void get(const QString& hostAndPath, const ProxySettings& proxy);
  // Drops the request in flight; no requestDone follows.
  void cancel();

  static constexpr int kTimeoutMs = 20000;

 signals:
  // error: 0, or a system error code (connection refused, time-out, host not found...) with its text.
  void requestDone(int error, const QString& errorText, const QByteArray& body);

 private:
  void finish();
  void drop();
  QNetworkAccessManager* manager_;
  QPointer<QNetworkReply> reply_;
  QByteArray body_;
  bool capped_ = false;
};

}  // namespace lirano::cd
