#include "platform/instance/CopyData.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <utility>

namespace platform::instance {

namespace {

constexpr int kHeaderBytes = 8;
constexpr char kHandled = 'K';

using Clock = std::chrono::steady_clock;

QByteArray header(quint32 code, quint32 count) {
  QByteArray bytes(kHeaderBytes, '\0');
  qToLittleEndian<quint32>(code, bytes.data());
  qToLittleEndian<quint32>(count, bytes.data() + 4);
  return bytes;
}

// The address of a socket path; false when the path does not fit.
bool addressOf(const QString& path, sockaddr_un& address) {
  const QByteArray bytes = QFile::encodeName(path);
  if (bytes.isEmpty() || static_cast<size_t>(bytes.size()) >= sizeof address.sun_path) return false;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
  return true;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Waits until `fd` is ready for `events` or the deadline passes.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// A non-blocking stream socket connected to `path` within `timeoutMs`; -1 when nobody listens there.
int connectTo(const QString& path, int timeoutMs) {
  sockaddr_un address{};
  if (!addressOf(path, address)) return -1;
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return -1;
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd.release();
  // A listener whose queue is full: wait for room, as long as the caller allows.
  if (errno != EAGAIN && errno != EINPROGRESS) return -1;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 || errno == EISCONN)
      return fd.release();
    if (errno != EAGAIN && errno != EINPROGRESS && errno != EALREADY) return -1;
    ::usleep(10000);
  }
  return -1;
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
  Fd fd(connectTo(socketName, timeoutMs));
  if (fd.get() < 0) return false;
  const QByteArray block = header(code, static_cast<quint32>(data.size())) + data;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (qsizetype sent = 0; sent < block.size();) {
    const ssize_t n = ::send(fd.get(), block.constData() + sent, static_cast<size_t>(block.size() - sent), MSG_NOSIGNAL);
    if (n > 0) {
      sent += n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      if (!waitFor(fd.get(), POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    char answer = 0;
    const ssize_t n = ::recv(fd.get(), &answer, 1, 0);
    if (n == 1) return answer == kHandled;
    if (n == 0) return false;  // closed without an answer (refused)
    if (errno == EINTR) continue;
    if (errno != EAGAIN || !waitFor(fd.get(), POLLIN, deadline)) return false;
  }
}

struct CopyDataServer::Connection {
  std::uint64_t serial = 0;  // tells connections apart that had the same descriptor number
  int fd = -1;
  QSocketNotifier* notifier = nullptr;
  QByteArray bytes;
};

CopyDataServer::CopyDataServer(QObject* parent) : QObject(parent) {}

CopyDataServer::~CopyDataServer() { close(); }

bool CopyDataServer::listen(const QString& socketName) {
  close();
  sockaddr_un address{};
  if (!addressOf(socketName, address)) return false;
  // A socket that still answers belongs to a live instance: it stays, and this one does not listen.
  {
    Fd probe(connectTo(socketName, 200));
    if (probe.get() >= 0) return false;
  }
  ::unlink(address.sun_path);
  // Bound inside a private folder, made the user's alone, then moved into place: the socket is never
  // reachable by others, not even for a moment.
  const QString folder = QFileInfo(socketName).absolutePath();
  QByteArray privateDir = QFile::encodeName(folder + "/.lirano-XXXXXX");
  if (!::mkdtemp(privateDir.data())) return false;
  const QByteArray staging = privateDir + "/s";
  sockaddr_un stagingAddress{};
  bool ok = addressOf(QFile::decodeName(staging), stagingAddress);
  Fd fd(ok ? ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0) : -1);
  ok = fd.get() >= 0 && ::bind(fd.get(), reinterpret_cast<sockaddr*>(&stagingAddress), sizeof stagingAddress) == 0 &&
       ::chmod(staging.constData(), S_IRUSR | S_IWUSR) == 0 && ::listen(fd.get(), 16) == 0 &&
       ::rename(staging.constData(), address.sun_path) == 0;
  ::unlink(staging.constData());
  ::rmdir(privateDir.constData());
  if (!ok) return false;
  listenFd_ = fd.release();
  path_ = socketName;
  listenNotifier_ = new QSocketNotifier(static_cast<qintptr>(listenFd_), QSocketNotifier::Read, this);
  connect(listenNotifier_, &QSocketNotifier::activated, this, &CopyDataServer::acceptConnections);
  return true;
}

QString CopyDataServer::socketPath() const { return path_; }

void CopyDataServer::close() {
  while (!connections_.empty()) drop(connections_.begin()->first);
  if (listenFd_ < 0) return;
  delete listenNotifier_;
  listenNotifier_ = nullptr;
  ::close(listenFd_);
  listenFd_ = -1;
  // The socket file goes with the listener (a later start then finds nothing to probe).
  ::unlink(QFile::encodeName(path_).constData());
  path_.clear();
}

void CopyDataServer::acceptConnections() {
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // none left (or a peer that gave up before it was taken)
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
      ::close(fd);
      continue;
    }
    static std::uint64_t lastSerial = 0;  // the user-interface thread's alone
    auto connection = std::make_unique<Connection>();
    connection->serial = ++lastSerial;
    connection->fd = fd;
    connection->notifier = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read, this);
    connect(connection->notifier, &QSocketNotifier::activated, this, [this, fd] { readBlock(fd); });
    connections_[fd] = std::move(connection);
    readBlock(fd);
  }
}

void CopyDataServer::readBlock(int fd) {
  const auto found = connections_.find(fd);
  if (found == connections_.end()) return;
  Connection& c = *found->second;
  char buffer[4096];
  for (;;) {
    const qsizetype wanted = c.bytes.size() < kHeaderBytes
                                 ? kHeaderBytes - c.bytes.size()
                                 : kHeaderBytes + static_cast<qsizetype>(qFromLittleEndian<quint32>(c.bytes.constData() + 4)) - c.bytes.size();
    if (wanted <= 0) break;
    const ssize_t n = ::recv(fd, buffer, static_cast<size_t>(std::min<qsizetype>(wanted, sizeof buffer)), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;  // the rest comes later
    if (n <= 0) {
      drop(fd);  // the sender left before its block was whole
      return;
    }
    c.bytes.append(buffer, n);
    if (c.bytes.size() == kHeaderBytes && qFromLittleEndian<quint32>(c.bytes.constData() + 4) > kMaxBlockBytes) {
      drop(fd);
      return;
    }
  }
  const quint32 code = qFromLittleEndian<quint32>(c.bytes.constData());
  const QByteArray data = c.bytes.mid(kHeaderBytes);
  // Nothing more is read from this sender, also while the slots run (they may run an event loop).
  c.notifier->setEnabled(false);
  const std::uint64_t serial = c.serial;
  QPointer<CopyDataServer> alive(this);
  emit copyDataReceived(code, data);
  // The slots may have closed the server (and a new sender may have the same descriptor number since).
  if (!alive) return;
  if (const auto still = connections_.find(fd); still == connections_.end() || still->second->serial != serial) return;
  const char handled = kHandled;
  if (::send(fd, &handled, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
    // The sender gave up waiting; there is nobody left to tell.
  }
  drop(fd);
}

void CopyDataServer::drop(int fd) {
  const auto found = connections_.find(fd);
  if (found == connections_.end()) return;
  std::unique_ptr<Connection> c = std::move(found->second);
  connections_.erase(found);
  c->notifier->setEnabled(false);
  // Deleted later: this may run inside the notifier's own signal.
  c->notifier->deleteLater();
  ::close(c->fd);
}

}  // namespace platform::instance
