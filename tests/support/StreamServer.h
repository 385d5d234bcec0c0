// A small radio server on 127.0.0.1 for tests and benchmarks: each connection's request is read and
// handed to the test's handler, which answers through the connection (headers, ICY-interleaved audio,
// redirects, silence...). Stops and joins every connection when it goes away.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testnet {

struct Request {
  std::string method;
  std::string target;  // as sent: a path, or an absolute URL when the server is used as a proxy
  std::vector<std::string> headers;
  // Value of the first header with this name, compared without regard to case; empty if there is
  // none. For "icy-metadata" and the line "Icy-MetaData: 1", character 12 is the colon and the
  // result is "1".
  std::string header(const std::string& name) const {
    for (const std::string& line : headers) {
      if (line.size() <= name.size() || line[name.size()] != ':') continue;
      bool same = true;
      for (size_t i = 0; i < name.size() && same; ++i)
        same = std::tolower(static_cast<unsigned char>(line[i])) == std::tolower(static_cast<unsigned char>(name[i]));
      if (!same) continue;
      size_t start = name.size() + 1;
      while (start < line.size() && line[start] == ' ') ++start;
      return line.substr(start);
    }
    return {};
  }
  // The path of the target, also for an absolute URL.
  std::string path() const {
    std::string t = target;
    size_t scheme = t.find("://");
    if (scheme != std::string::npos) {
      // The search starts behind the three characters of ://, so the slash it finds ends the host
      // name; a URL with nothing after the host gives "/".
      size_t slash = t.find('/', scheme + 3);
      t = slash == std::string::npos ? "/" : t.substr(slash);
    }
    return t;
  }
};

class StreamServer;

// One accepted socket as the handler sees it. It does not own the descriptor: the thread started
// in acceptLoop closes it once the handler returns, so a handler must not keep a reference to the
// Connection.
class Connection {
 public:
  Connection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
  const Request& request() const { return request_; }
  // False once the peer went away or the server stops.
  bool send(const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
      if (stopping_) return false;
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed peer into an error instead of a SIGPIPE that would end the test process.
      ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  bool stopping() const { return stopping_; }
  // Waits (the connection stays open, nothing is sent) until the peer leaves or the server stops.
  void hold() {
    char buf[256];
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms limit makes the loop look at stopping_ again even if the peer stays silent.
      int rc = ::poll(&p, 1, 50);
      if (rc > 0) {
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return;
      }
    }
  }
  bool readRequest() {
    std::string data;
    char buf[1024];
    while (data.find("\r\n\r\n") == std::string::npos) {
      if (stopping_ || data.size() > 65536) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return false;
      data.append(buf, static_cast<size_t>(n));
    }
    size_t pos = 0;
    bool first = true;
    for (;;) {
      size_t end = data.find("\r\n", pos);
      // An empty line, where the next line end is found at pos itself, ends the headers.
      if (end == std::string::npos || end == pos) break;
      std::string line = data.substr(pos, end - pos);
      pos = end + 2;
      if (first) {
        size_t a = line.find(' ');
        size_t b = line.find(' ', a + 1);
        request_.method = line.substr(0, a);
        request_.target = line.substr(a + 1, b - a - 1);
        first = false;
      } else {
        request_.headers.push_back(line);
      }
    }
    return !first;
  }

 private:
  int fd_;
  const std::atomic<bool>& stopping_;
  Request request_;
};

// One thread accepts and starts a further thread for each connection, so handlers can run at the
// same time and must protect any state they share. mutex_ guards threads_, fds_ and requests_.
class StreamServer {
 public:
  using Handler = std::function<void(Connection&)>;

  explicit StreamServer(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays 0, so the system picks a free one and getsockname reads it back; servers
    // running side by side do not collide.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0)
      throw std::runtime_error("bind/listen");
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptThread_ = std::thread([this] { acceptLoop(); });
  }
  ~StreamServer() { stop(); }
  StreamServer(const StreamServer&) = delete;
  StreamServer& operator=(const StreamServer&) = delete;

  void stop() {
    // Only the first call does the work, so the destructor may follow an explicit stop.
    if (stopping_.exchange(true)) return;
    if (acceptThread_.joinable()) acceptThread_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Wakes threads blocked in send or recv; the descriptors are left for their own threads to
      // close.
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
      // The threads are moved out so that they are joined without the lock. Each needs it to
      // finish, so joining under it would deadlock.
      threads.swap(threads_);
    }
    for (std::thread& t : threads) t.join();
    ::close(listenFd_);
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int connections() const { return accepted_.load(); }
  std::vector<Request> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void acceptLoop() {
    while (!stopping_) {
      pollfd p{listenFd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ++accepted_;
      std::lock_guard<std::mutex> lock(mutex_);
      fds_.push_back(fd);
      threads_.emplace_back([this, fd] {
        Connection c(fd, stopping_);
        if (c.readRequest()) {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            // Recorded before the handler runs, so a test can see the request while the answer is
            // still being sent.
            requests_.push_back(c.request());
          }
          handler_(c);
        }
        // Closing and forgetting the descriptor under one lock keeps stop() from shutting down a
        // number the system has already given to another file.
        std::lock_guard<std::mutex> lock(mutex_);
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        fds_.erase(std::remove(fds_.begin(), fds_.end(), fd), fds_.end());
      });
    }
  }

  Handler handler_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptThread_;
  mutable std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::vector<int> fds_;
  std::vector<Request> requests_;
};

// Audio with ICY metadata blocks every `metaint` bytes; `metaFor(n)` gives the text of block n
// ("" = an empty block). The stream starts at audio offset `start` of a looping source.
class IcyWriter {
 public:
  // audio must not be empty and metaint must be above 0: next() takes a remainder by the size of
  // the one and would never advance with the other at 0.
  IcyWriter(std::string audio, size_t metaint) : audio_(std::move(audio)), metaint_(metaint) {}
  // The next `bytes` of audio with their metadata blocks.
  std::string next(size_t bytes, const std::function<std::string(size_t block)>& metaFor) {
    std::string out;
    while (bytes > 0) {
      // Stops at whichever comes first: the bytes asked for, the next metadata block or the end of
      // the audio. With metaint 100 and long audio, next(150) takes 100, adds a block and takes
      // 50, leaving 50 before the next block.
      size_t take = std::min({bytes, metaint_ - sinceMeta_, audio_.size() - pos_});
      out.append(audio_, pos_, take);
      pos_ = (pos_ + take) % audio_.size();
      sinceMeta_ += take;
      bytes -= take;
      if (sinceMeta_ == metaint_) {
        out += block(metaFor ? metaFor(blocks_) : std::string());
        ++blocks_;
        sinceMeta_ = 0;
      }
    }
    return out;
  }
  // A length byte counting units of 16, then the text padded with zeros. 20 characters give 2
  // units, so 1 + 20 + 12 = 33 bytes; empty text gives a single zero byte. One byte can count at
  // most 255 * 16 = 4080 bytes of text.
  static std::string block(const std::string& text) {
    size_t units = (text.size() + 15) / 16;
    std::string out(1, static_cast<char>(units));
    out += text;
    out.append(units * 16 - text.size(), '\0');
    return out;
  }
  size_t blocks() const { return blocks_; }

 private:
  std::string audio_;
  size_t metaint_;
  size_t pos_ = 0;
  size_t sinceMeta_ = 0;
  size_t blocks_ = 0;
};

// Sends `chunk`-sized pieces at `bytesPerSecond` after an initial burst; false once the peer left.
inline bool sendPaced(Connection& c, const std::function<std::string(size_t)>& produce, size_t burst,
                      size_t bytesPerSecond, size_t total = SIZE_MAX) {
  if (!c.send(produce(burst))) return false;
  size_t sent = burst;
  // The bytes for one 50 ms step: 16000 per second gives 800. Below 5120 per second the floor of
  // 256 applies, and the pace is faster than asked.
  const size_t chunk = std::max<size_t>(bytesPerSecond / 20, 256);
  auto next = std::chrono::steady_clock::now();
  while (sent < total && !c.stopping()) {
    // Stepping along a fixed schedule, not from the current time, lets a late piece be caught up.
    next += std::chrono::milliseconds(50);
    std::this_thread::sleep_until(next);
    if (!c.send(produce(chunk))) return false;
    sent += chunk;
  }
  return true;
}

inline std::string readFile(const std::string& path) {
  std::string data;
  FILE* f = std::fopen(path.c_str(), "rb");
  // A file that cannot be opened gives the same empty string as an empty file.
  if (!f) return data;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  std::fclose(f);
  return data;
}

}  // namespace testnet
