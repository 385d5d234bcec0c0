// Where the carrier-detect (DCD) edges of a serial port come from. The real source is a thread that
// waits for the kernel to report a change of the modem lines (TIOCMIWAIT), or, for adapters whose driver
// lacks that wait, reads the lines every millisecond (TIOCMGET). A replay source plays back recorded
// edge timings through the same reports, for tests and benchmarks on ports that have no modem lines
// (pseudo-terminals).
//
// Every edge carries the monotonic time at which it was seen, taken on the source's thread: the time
// between two edges does not depend on how soon the user-interface thread gets to them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::serial {

// CLOCK_MONOTONIC in nanoseconds.
int64_t monotonicNs();

struct CarrierEdge {
  int64_t timeNs = 0;  // monotonicNs() at the edge
  bool carrier = false;  // the line's level after the edge
};

class EdgeSource {
 public:
  // Called on the source's own thread.
  struct Reports {
    std::function<void(const CarrierEdge&)> edge;
    std::function<void(const std::string& why)> lost;  // the port went away; no report follows
  };
  virtual ~EdgeSource() = default;
  // Starts reporting the edges of the open port `fd`.
  virtual void start(int fd, Reports reports) = 0;
  // Returns once no report can come any more.
  virtual void stop() = 0;
  // Edges the source already knows will come (a replay in progress); a real line cannot know.
  virtual int edgesAnnounced() const { return 0; }
};

// The kernel's access to the modem lines; replaceable so that the waiting logic can be exercised where
// no port has modem lines. Each returns 0 or -errno.
struct ModemLineAccess {
  std::function<int(int fd)> waitForCarrierChange;          // TIOCMIWAIT on TIOCM_CD
  std::function<int(int fd, int& lines)> readLines;          // TIOCMGET
  std::function<int(int fd, int& carrierChanges)> readCount;  // TIOCGICOUNT's dcd counter
  static ModemLineAccess kernel();
};

// The real source: one thread per open port.
class ModemLineWatcher : public EdgeSource {
 public:
  enum class Mode {
    Idle,          // not started
    KernelWait,    // TIOCMIWAIT
    Polling,       // TIOCMGET every millisecond
    HangUpOnly,    // the device has no modem lines (a pseudo-terminal): only its disappearance is seen
  };

  explicit ModemLineWatcher(ModemLineAccess access = ModemLineAccess::kernel());
  ~ModemLineWatcher() override;
  void start(int fd, Reports reports) override;
  void stop() override;
  Mode mode() const { return mode_.load(); }

 private:
  void run();
  void runKernelWait(int lines);
  void runPolling(int lines);
  void runHangUpOnly();
  bool hungUp(int timeoutMs);  // waits up to timeoutMs; true when the port hung up
  void reportLoss(const std::string& why);

  ModemLineAccess access_;
  int fd_ = -1;
  int wakeFd_ = -1;  // eventfd: stop() wakes the polling and hang-up waits
  Reports reports_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> finished_{false};
  std::atomic<Mode> mode_{Mode::Idle};
};

// Plays back edge timings on its own thread, in real time: each sequence starts when it is queued, and
// each edge is reported at (and stamped with) the sequence's start plus its offset.
class ReplayedEdges : public EdgeSource {
 public:
  ReplayedEdges() = default;
  ~ReplayedEdges() override;
  void start(int fd, Reports reports) override;
  void stop() override;

  // Queues a sequence of edges given as the intervals (in microseconds) before each edge; the first
  // interval counts from the moment the sequence begins. Callable from any thread.
  void play(std::vector<int64_t> intervalsUs);
  // Reports the port as gone.
  void disappear();
  // Sequences played to the end (for waiting in tests).
  int finishedSequences() const { return finished_.load(); }
  // The next edge when it is due within 50 ms: a replayed press is not taken for finished in between
  // its edges, while the pause between two presses is seen as the quiet line it stands for.
  int edgesAnnounced() const override;

 private:
  void run();

  Reports reports_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::vector<int64_t>> queue_;
  bool stopping_ = false;
  bool disappear_ = false;
  bool level_ = false;
  std::atomic<int> finished_{0};
  std::atomic<int64_t> nextDue_{0};  // 0: no edge is coming
};

}  // namespace platform::serial
