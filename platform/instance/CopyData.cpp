#include "platform/instance/CopyData.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QtEndian>

namespace platform::instance {

namespace {

constexpr int kHeaderBytes = 8;
constexpr char kHandled = 'K';

QByteArray header(quint32 code, quint32 count) {
  QByteArray bytes(kHeaderBytes, '\0');
  qToLittleEndian<quint32>(code, bytes.data());
  qToLittleEndian<quint32>(count, bytes.data() + 4);
  return bytes;
}

}  // namespace

QString socketNameFor(const QString& executablePath) {
  const QByteArray digest =
      QCryptographicHash::hash(executablePath.toCaseFolded().toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
  QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) folder = QDir::tempPath();
  return folder + "/lirano-" + QString::fromLatin1(digest) + ".sock";
}

bool sendCopyData(const QString& socketName, quint32 code, const QByteArray& data, int timeoutMs) {
  if (static_cast<quint64>(data.size()) > kMaxBlockBytes) return false;
  QLocalSocket socket;
  socket.connectToServer(socketName);
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(header(code, static_cast<quint32>(data.size())) + data);
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  while (socket.bytesAvailable() < 1)
    if (!socket.waitForReadyRead(timeoutMs)) return false;
  char answer = 0;
  return socket.getChar(&answer) && answer == kHandled;
}

CopyDataServer::CopyDataServer(QObject* parent) : QObject(parent), server_(new QLocalServer(this)) {
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &CopyDataServer::acceptConnections);
}

CopyDataServer::~CopyDataServer() { server_->close(); }

bool CopyDataServer::listen(const QString& socketName) {
  // A socket that still answers belongs to a live instance: it stays, and this one does not listen.
  QLocalSocket probe;
  probe.connectToServer(socketName);
  if (probe.waitForConnected(200)) return false;
  QLocalServer::removeServer(socketName);
  return server_->listen(socketName);
}

QString CopyDataServer::socketPath() const { return server_->fullServerName(); }

void CopyDataServer::acceptConnections() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readBlock(socket); });
    readBlock(socket);
  }
}

void CopyDataServer::readBlock(QLocalSocket* socket) {
  if (socket->property("handled").toBool() || socket->bytesAvailable() < kHeaderBytes) return;
  const QByteArray head = socket->peek(kHeaderBytes);
  const quint32 code = qFromLittleEndian<quint32>(head.constData());
  const quint32 count = qFromLittleEndian<quint32>(head.constData() + 4);
  if (count > kMaxBlockBytes) {
    socket->abort();
    return;
  }
  if (socket->bytesAvailable() < kHeaderBytes + static_cast<qint64>(count)) return;
  socket->read(kHeaderBytes);
  const QByteArray data = socket->read(count);
  socket->setProperty("handled", true);
  emit copyDataReceived(code, data);
  socket->putChar(kHandled);
  socket->flush();
  socket->disconnectFromServer();
}

}  // namespace platform::instance
