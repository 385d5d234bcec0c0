// A web host on 127.0.0.1 for tests of HTTP clients: every connection sends its request, then gets the
// reply bytes and is closed. The reply can also wait until the test releases it (so the test can act
// while the client waits), or never come (the connection stays open and silent).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A socket of the given type bound to a free loopback port, which `port` receives.
inline int bindLoopback(int type, uint16_t& port) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

class LoopbackHttpPeer {
 public:
  enum class Mode { Answer, AwaitRelease, HoldOpen };

  explicit LoopbackHttpPeer(std::string reply, Mode mode = Mode::Answer) : reply_(std::move(reply)), mode_(mode) {
    fd_ = bindLoopback(SOCK_STREAM, port_);
    ::listen(fd_, 8);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackHttpPeer() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
    ::close(fd_);
  }
  LoopbackHttpPeer(const LoopbackHttpPeer&) = delete;
  LoopbackHttpPeer& operator=(const LoopbackHttpPeer&) = delete;

  uint16_t port() const { return port_; }
  int requests() const { return requests_; }
  // The last request's bytes up to the end of its header.
  std::string request() {
    std::lock_guard lock(mutex_);
    return request_;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

  static std::string okReply(const std::string& body) {
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

 private:
  void serve() {
    std::vector<std::thread> answers;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) answers.emplace_back([this, client] { answer(client); });
    }
    for (auto& t : answers) t.join();
  }

  void answer(int client) {
    std::string got;
    char buffer[2048];
    while (got.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    bool send = true;
    {
      std::unique_lock lock(mutex_);
      request_ = got;
      ++requests_;
      if (mode_ == Mode::AwaitRelease) changed_.wait(lock, [this] { return released_ || stop_; });
      if (mode_ == Mode::HoldOpen) {
        changed_.wait(lock, [this] { return bool(stop_); });
        send = false;
      }
    }
    if (send) ::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    ::close(client);
  }

  const std::string reply_;
  const Mode mode_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  std::string request_;
};

}  // namespace testsupport
