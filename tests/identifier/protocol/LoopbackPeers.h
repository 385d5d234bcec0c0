// Small loopback peers for the protocol tests: a TCP server that answers one request with given bytes,
// and a UDP peer that answers datagrams with a script. Both bind 127.0.0.1 on a free port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testpeers {

inline in_addr loopback() {
  in_addr a{};
  a.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

inline int bindLoopback(int type, uint16_t& port) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr = loopback();
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// Accepts connections one after another; each gets the reply bytes, then the connection closes
// (or stays open and silent with holdOpen).
class HttpPeer {
 public:
  explicit HttpPeer(std::string reply, bool holdOpen = false) : reply_(std::move(reply)), holdOpen_(holdOpen) {
    fd_ = bindLoopback(SOCK_STREAM, port_);
    ::listen(fd_, 4);
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpPeer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  std::string request() {
    std::lock_guard<std::mutex> lock(mutex_);
    return request_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      std::string got;
      char buffer[1024];
      while (got.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        request_ = got;
      }
      if (holdOpen_) {
        while (!stop_) ::usleep(10000);
      } else {
        ::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      }
      ::close(client);
    }
  }

  std::string reply_;
  bool holdOpen_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string request_;
  std::thread thread_;
};

struct Datagram {
  std::vector<uint8_t> bytes;
  sockaddr_in from{};
};

// Receives datagrams and lets a script answer each one. The script gets the peer so it can reply from
// the peer's socket (reply) or from a second socket on another port (replyFromStranger).
class UdpPeer {
 public:
  using Script = std::function<void(UdpPeer&, const Datagram&)>;
  explicit UdpPeer(Script script) : script_(std::move(script)) {
    fd_ = bindLoopback(SOCK_DGRAM, port_);
    uint16_t strangerPort = 0;
    stranger_ = bindLoopback(SOCK_DGRAM, strangerPort);
    thread_ = std::thread([this] { serve(); });
  }
  ~UdpPeer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
    ::close(stranger_);
  }
  uint16_t port() const { return port_; }
  void reply(const Datagram& to, const std::vector<uint8_t>& bytes) { sendFrom(fd_, to, bytes); }
  void replyFromStranger(const Datagram& to, const std::vector<uint8_t>& bytes) { sendFrom(stranger_, to, bytes); }
  std::vector<Datagram> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  size_t countOfType(uint8_t type) {
    size_t n = 0;
    for (const auto& d : received())
      if (d.bytes.size() >= 4 && d.bytes[3] == type) ++n;
    return n;
  }

 private:
  static void sendFrom(int fd, const Datagram& to, const std::vector<uint8_t>& bytes) {
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to.from), sizeof to.from);
  }
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      Datagram d;
      d.bytes.resize(4096);
      socklen_t length = sizeof d.from;
      ssize_t n = ::recvfrom(fd_, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&d.from), &length);
      if (n < 0) continue;
      d.bytes.resize(static_cast<size_t>(n));
      {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(d);
      }
      if (script_) script_(*this, d);
    }
  }

  Script script_;
  int fd_ = -1;
  int stranger_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Datagram> received_;
  std::thread thread_;
};

}  // namespace testpeers
