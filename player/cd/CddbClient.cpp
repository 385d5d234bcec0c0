#include "player/cd/CddbClient.h"

#include <QUrl>

#include <cstring>

#include "platform/http/HttpGet.h"
#include "player/cd/CddbAnswer.h"

namespace lirano::cd {

CddbClient::CddbClient(QObject* parent) : QObject(parent) {}

CddbClient::~CddbClient() { cancel(); }

void CddbClient::get(const QString& hostAndPath, const ProxySettings& proxy) {
  drop();
  platform::http::Request request;
  // Characters a URL cannot carry (spaces of a hand-typed server...) are percent-encoded, as typed.
  request.url = QUrl("http://" + hostAndPath, QUrl::TolerantMode).toEncoded().toStdString();
  if (!proxy.host.trimmed().isEmpty()) {
    bool ok = false;
    const int port = proxy.port.trimmed().toInt(&ok);
    request.proxy.host = proxy.host.trimmed().toStdString();
    request.proxy.port = ok && port > 0 && port < 65536 ? port : 80;
    request.proxy.user = proxy.user.toStdString();
    request.proxy.password = proxy.password.toStdString();
  }
  request.userAgent = "Mozilla/3.0 (compatible)";
  request.timeoutMs = kTimeoutMs;
  request.maxBody = static_cast<std::size_t>(kMaxCddbAnswer);
  const std::uint64_t number = ++request_;
  // The worker only posts; the answer is taken on this object's thread (and dropped with the mailbox).
  transfer_ = std::make_unique<platform::http::Transfer>(std::move(request), [this, number](platform::http::Result result) {
    calls_->post([this, number, result = std::move(result)]() mutable { finish(number, std::move(result)); });
  });
}

void CddbClient::cancel() {
  drop();
  Tag = 0;
}

void CddbClient::drop() {
  ++request_;
  transfer_.reset();  // cancels, and waits the moment the worker needs to stop
}

void CddbClient::finish(std::uint64_t request, platform::http::Result result) {
  if (request != request_) return;
  transfer_.reset();
  const int error = result.error;
  const QString text = error ? QString::fromLocal8Bit(std::strerror(error)) : QString();
  emit requestDone(error, text, QByteArray::fromStdString(result.body));
}

}  // namespace lirano::cd
