#include "player/cd/CddbClient.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <cerrno>
#include <cstring>

#include "player/cd/CddbAnswer.h"

namespace lirano::cd {
namespace {

// Network failures as the system error codes the message box shows; HTTP statuses are no such failure
// (an error page is an answer like any other).
int systemErrorOf(QNetworkReply::NetworkError error) {
  switch (error) {
    case QNetworkReply::NoError: return 0;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError: return ECONNREFUSED;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError: return ECONNRESET;
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError: return EHOSTUNREACH;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::OperationCanceledError: return ETIMEDOUT;
    case QNetworkReply::ProxyAuthenticationRequiredError: return EACCES;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError: return ENETUNREACH;
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::UnknownProxyError: return EPROTO;
    default: return 0;  // content and protocol errors: the body is the answer
  }
}

}  // namespace

CddbClient::CddbClient(QObject* parent) : QObject(parent), manager_(new QNetworkAccessManager(this)) {}

CddbClient::~CddbClient() { cancel(); }

void CddbClient::get(const QString& hostAndPath, const ProxySettings& proxy) {
  drop();
  if (proxy.host.trimmed().isEmpty()) {
    manager_->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
  } else {
    bool ok = false;
    const int port = proxy.port.trimmed().toInt(&ok);
    manager_->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, proxy.host.trimmed(), ok && port > 0 && port < 65536 ? port : 80,
                                     proxy.user, proxy.password));
  }
  QNetworkRequest request(QUrl("http://" + hostAndPath, QUrl::TolerantMode));
  request.setHeader(QNetworkRequest::UserAgentHeader, "Mozilla/3.0 (compatible)");
  request.setTransferTimeout(kTimeoutMs);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  body_.clear();
  capped_ = false;
  QNetworkReply* reply = manager_->get(request);
  reply_ = reply;
  connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
    if (reply != reply_) return;
    body_ += reply->read(kMaxCddbAnswer - body_.size());
    if (body_.size() >= kMaxCddbAnswer && !capped_) {
      // Enough: the rest of an overlong answer is not read (finish() follows the abort at once).
      capped_ = true;
      reply->abort();
    }
  });
  connect(reply, &QNetworkReply::finished, this, [this, reply] {
    if (reply == reply_) finish();
    reply->deleteLater();
  });
}

void CddbClient::cancel() {
  drop();
  Tag = 0;
}

void CddbClient::drop() {
  if (!reply_) return;
  QNetworkReply* reply = reply_;
  reply_ = nullptr;
  reply->abort();
}

void CddbClient::finish() {
  QNetworkReply* reply = reply_;
  reply_ = nullptr;
  if (!capped_) body_ += reply->read(kMaxCddbAnswer - body_.size());
  const int error = capped_ ? 0 : systemErrorOf(reply->error());
  const QString text = error ? QString::fromLocal8Bit(std::strerror(error)) : QString();
  const QByteArray body = body_;
  body_.clear();
  emit requestDone(error, text, body);
}

}  // namespace lirano::cd
