// The copy-data message between two starts of the same program. The running instance listens on a
// local socket whose name comes from its program path (case folded, as paths are compared ignoring
// case); a second start connects, sends one block and waits until the instance has handled it.
// Wire form: data code (32-bit little-endian), byte count (32-bit little-endian), the bytes.
// The socket is reachable only by the same user (its file is the user's alone from the start, and a
// peer of another user is turned away).
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <map>
#include <memory>

class QSocketNotifier;

namespace platform::instance {

// The largest block a receiver accepts; a longer one is refused and the connection dropped.
constexpr quint32 kMaxBlockBytes = 64 * 1024;

// The socket path of the instance running `executablePath`.
QString socketNameFor(const QString& executablePath);

// Sends one block and waits (at most `timeoutMs`) until the receiver has handled it.
// False when nobody listens, the block is too long, or no answer came.
bool sendCopyData(const QString& socketName, quint32 code, const QByteArray& data, int timeoutMs = 5000);

// The receiving side, on the UI thread.
class CopyDataServer : public QObject {
  Q_OBJECT

 public:
  explicit CopyDataServer(QObject* parent = nullptr);
  ~CopyDataServer() override;

  // Starts listening (a stale socket of an ended instance is removed first; a live instance's socket is
  // left alone and false returned).
  bool listen(const QString& socketName);
  QString socketPath() const;

 signals:
  // One complete block; the sender is answered when the connected slots have returned.
  void copyDataReceived(quint32 code, const QByteArray& data);

 private:
  struct Connection;
  void acceptConnections();
  void readBlock(int fd);
  void drop(int fd);
  void close();

  int listenFd_ = -1;
  QSocketNotifier* listenNotifier_ = nullptr;
  QString path_;
  std::map<int, std::unique_ptr<Connection>> connections_;
};

}  // namespace platform::instance
