#include "platform/serial/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QMetaObject>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace platform::serial {

namespace {

SerialPort::EdgeSourceFactory& factorySlot() {
  static SerialPort::EdgeSourceFactory factory;
  return factory;
}

QString errnoText(int error) {
  char buffer[128];
  return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

}  // namespace

void SerialPort::setEdgeSourceFactory(EdgeSourceFactory factory) { factorySlot() = std::move(factory); }

SerialPort::SerialPort(QObject* parent)
    : QObject(parent), ownerThread_(new platform::threads::QueuedCalls(this)) {}

SerialPort::~SerialPort() { close(); }

bool SerialPort::open(const QString& name, QString* error) {
  close();
  auto fail = [error](const QString& why) {
    if (error) *error = why;
    return false;
  };
  if (name.isEmpty()) return fail("no port chosen");
  // Non-blocking, so that opening never waits for a carrier and writes can be abandoned at close.
  const int fd = ::open(name.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(errnoText(errno));
  // Only a terminal device is written to: a setting that names a plain file must not change that file.
  termios settings{};
  if (!::isatty(fd) || tcgetattr(fd, &settings) != 0) {
    ::close(fd);
    return fail("not a serial port");
  }
  ::ioctl(fd, TIOCEXCL);  // one owner at a time, as a serial port is on other systems
  cfmakeraw(&settings);
  settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  // CLOCAL: the carrier-detect line is our input signal, not a modem's carrier; its drops must not hang
  // up the terminal.
  settings.c_cflag |= CS8 | CREAD | CLOCAL;
  settings.c_iflag &= ~(IXON | IXOFF | IXANY);
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 2;
  cfsetispeed(&settings, B9600);
  cfsetospeed(&settings, B9600);
  if (tcsetattr(fd, TCSANOW, &settings) != 0) {
    const int saved = errno;
    ::close(fd);
    return fail(errnoText(saved));
  }
  // The receiver is powered from RTS and DTR. A device without modem lines (a pseudo-terminal) refuses.
  int lines = TIOCM_RTS | TIOCM_DTR;
  ::ioctl(fd, TIOCMBIS, &lines);
  tcflush(fd, TCIOFLUSH);

  fd_ = fd;
  name_ = name;
  const quint64 generation = ++generation_;
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  {
    std::lock_guard lock(mutex_);
    stopping_ = false;
    job_.reset();
  }
  busy_ = false;
  writer_ = std::thread([this, generation] { writerLoop(generation); });
  source_ = factorySlot() ? factorySlot()() : std::make_unique<ModemLineWatcher>();
  EdgeSource::Reports reports;
  reports.edge = [this, generation](const CarrierEdge& edge) {
    ++pendingEdges_;
    ownerThread_->post([this, generation, edge] {
          --pendingEdges_;
          if (generation == generation_ && fd_ >= 0) emit carrierChanged(edge.timeNs, edge.carrier);
        });
  };
  reports.lost = [this, generation](const std::string& why) {
    ownerThread_->post([this, generation, why = QString::fromStdString(why)] {
          if (generation == generation_ && fd_ >= 0) portGone(why);
        });
  };
  source_->start(fd_, std::move(reports));
  return true;
}

void SerialPort::close() {
  if (fd_ < 0) return;
  ++generation_;  // whatever is still on its way to us belongs to this opening
  if (source_) source_->stop();
  source_.reset();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  jobReady_.notify_all();
  jobDone_.notify_all();
  const uint64_t one = 1;
  if (::write(wakeFd_, &one, sizeof one) < 0) {
    // cannot be full; the flush below also ends a drain
  }
  // A write still going is abandoned: flushing ends a drain that waits for its bytes. (Only then: on a
  // pseudo-terminal a flush also discards what the other side has not read yet.)
  if (busy_) tcflush(fd_, TCOFLUSH);
  if (writer_.joinable()) writer_.join();
  ::close(fd_);
  ::close(wakeFd_);
  fd_ = -1;
  wakeFd_ = -1;
  busy_ = false;
  std::lock_guard lock(mutex_);
  job_.reset();
}

bool SerialPort::write(const QByteArray& bytes) {
  if (fd_ < 0) return false;
  std::lock_guard lock(mutex_);
  if (job_) return false;
  job_ = std::make_shared<Job>();
  job_->bytes = bytes;
  busy_ = true;
  jobReady_.notify_all();
  return true;
}

bool SerialPort::writeAndWait(const QByteArray& bytes, int timeoutMs) {
  if (fd_ < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock lock(mutex_);
  if (!jobDone_.wait_until(lock, deadline, [this] { return !job_ || stopping_; }) || stopping_) return false;
  auto job = std::make_shared<Job>();
  job->bytes = bytes;
  job->notify = false;
  job_ = job;
  busy_ = true;
  jobReady_.notify_all();
  jobDone_.wait_until(lock, deadline, [&] { return job->done || stopping_; });
  return job->done && job->ok;
}

void SerialPort::writerLoop(quint64 generation) {
  std::unique_lock lock(mutex_);
  for (;;) {
    jobReady_.wait(lock, [this] { return stopping_ || job_; });
    if (stopping_) return;
    std::shared_ptr<Job> job = job_;
    lock.unlock();
    const bool ok = writeAll(job->bytes);
    const int error = ok ? 0 : errno;
    lock.lock();
    job->done = true;
    job->ok = ok;
    job_.reset();
    busy_ = false;
    jobDone_.notify_all();
    if (stopping_) return;
    if (!ok) {
      const QString why = errnoText(error);
      ownerThread_->post([this, generation, why] { if (generation == generation_ && fd_ >= 0) portGone(why); });
      return;
    }
    if (job->notify)
      ownerThread_->post([this, generation] { if (generation == generation_ && fd_ >= 0) emit writeDone(); });
  }
}

bool SerialPort::writeAll(const QByteArray& bytes) {
  qsizetype sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent));
    if (n > 0) {
      sent += n;
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return false;
    if (fds[1].revents) {
      errno = ECANCELED;
      return false;
    }
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      errno = EIO;
      return false;
    }
  }
  // Done means the bytes have left the port, not merely the program.
  while (tcdrain(fd_) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

void SerialPort::portGone(const QString& why) {
  const QString name = name_;
  close();
  emit lost(QStringLiteral("The serial port %1 is gone (%2); the remote control is off.").arg(name, why));
}

}  // namespace platform::serial
