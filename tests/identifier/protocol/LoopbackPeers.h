// Small loopback peers for the protocol tests: a web host that answers requests with given bytes, and
// a UDP peer that answers datagrams with a script. Both bind 127.0.0.1 on a free port.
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

#include "LoopbackHttpPeer.h"

namespace testpeers {

using testsupport::bindLoopback;

inline in_addr loopback() {
  in_addr a{};
  a.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Answers each request with the given bytes (or, with holdOpen, keeps the connection open and silent).
class HttpPeer : public testsupport::LoopbackHttpPeer {
 public:
  explicit HttpPeer(std::string reply, bool holdOpen = false)
      : LoopbackHttpPeer(std::move(reply), holdOpen ? Mode::HoldOpen : Mode::Answer) {}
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
