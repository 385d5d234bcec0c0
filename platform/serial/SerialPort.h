// A serial port on termios with the settings of the remote-control receiver: 9600 baud, 8 data bits,
// no parity, one stop bit, no flow control, RTS and DTR on. Carrier-detect edges come from an
// EdgeSource (the modem-line watcher thread); writes are asynchronous on a writer thread. Edges,
// completed writes and the loss of the port are delivered as signals on the thread that owns the port
// object (the user-interface thread).
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/serial/EdgeSource.h"
#include "platform/threads/QueuedCalls.h"

namespace platform::serial {

class SerialPort : public QObject {
  Q_OBJECT

 public:
  using EdgeSourceFactory = std::function<std::unique_ptr<EdgeSource>()>;
  // The source every port opened from now on takes (empty: the modem-line watcher). Tests and
  // benchmarks replay edges through it where no port has modem lines.
  static void setEdgeSourceFactory(EdgeSourceFactory factory);

  explicit SerialPort(QObject* parent = nullptr);
  ~SerialPort() override;

  // Opens a terminal device (never a plain file) for exclusive use; false with a reason otherwise.
  bool open(const QString& name, QString* error = nullptr);
  void close();
  bool isOpen() const { return fd_ >= 0; }
  QString name() const { return name_; }
  EdgeSource* edgeSource() const { return source_.get(); }

  // Starts sending `bytes` and returns at once; writeDone follows when they have left the port. A write
  // asked for while another is still going is dropped (false), as is one to a closed port.
  bool write(const QByteArray& bytes);
  bool writeInProgress() const { return busy_.load(); }
  // Sends `bytes` and returns once they have left the port (or after timeoutMs). An asynchronous write
  // still going is waited for first. No writeDone follows.
  bool writeAndWait(const QByteArray& bytes, int timeoutMs = 2000);

  // Edges seen (or announced) by the source whose signal has not been delivered yet.
  int pendingEdges() const { return pendingEdges_.load() + (source_ ? source_->edgesAnnounced() : 0); }

 signals:
  void carrierChanged(qint64 timeNs, bool carrier);
  void writeDone();
  // The device went away (an adapter was pulled); the port is closed already.
  void lost(const QString& message);

 private:
  struct Job {
    QByteArray bytes;
    bool notify = true;
    bool done = false;
    bool ok = false;
  };
  void writerLoop(quint64 generation);
  bool writeAll(const QByteArray& bytes);
  void portGone(const QString& why);

  platform::threads::QueuedCalls* ownerThread_;  // child: reports from the threads run on ours
  int fd_ = -1;
  int wakeFd_ = -1;
  QString name_;
  quint64 generation_ = 0;  // events of an earlier opening are dropped
  std::unique_ptr<EdgeSource> source_;
  std::atomic<int> pendingEdges_{0};
  std::atomic<bool> busy_{false};

  std::thread writer_;
  std::mutex mutex_;
  std::condition_variable jobReady_;
  std::condition_variable jobDone_;
  std::shared_ptr<Job> job_;
  bool stopping_ = false;
};

}  // namespace platform::serial
