#include "service/UdpServer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace soniqa::service {

namespace {

double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Bytes taken from the socket per datagram; anything longer than a codes datagram with m = 255 is
// no datagram of ours, and is read truncated and then dropped for its length.
constexpr size_t kReceiveBuffer = 2048;

}  // namespace

UdpServer::UdpServer(IndexStore& store, const ServerSettings& settings) : handler_(store, settings) {}

UdpServer::~UdpServer() { stop(); }

int UdpServer::start(const std::string& host, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return EINVAL;
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket_ < 0) return errno;
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int error = errno;
    ::close(socket_);
    socket_ = -1;
    return error;
  }
  socklen_t length = sizeof address;
  ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
  return 0;
}

void UdpServer::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

ServerCounters UdpServer::counters() const { return handler_.counters(); }

void UdpServer::run() {
  uint8_t buffer[kReceiveBuffer];
  while (!stopping_) {
    pollfd p{socket_, POLLIN, 0};
    int ready = ::poll(&p, 1, 200);
    const double now = monotonicSeconds();
    if (ready <= 0) {
      handler_.expire(now);
      continue;
    }
    // Drain what is waiting, then look at the stop flag again.
    for (int i = 0; i < 256; ++i) {
      sockaddr_in sender{};
      socklen_t length = sizeof sender;
      ssize_t n = ::recvfrom(socket_, buffer, sizeof buffer, MSG_TRUNC, reinterpret_cast<sockaddr*>(&sender), &length);
      if (n < 0) break;
      if (length < sizeof sender || sender.sin_family != AF_INET) continue;
      if (static_cast<size_t>(n) > sizeof buffer) continue;  // longer than any datagram of ours
      auto reply = handler_.handle(sender, buffer, static_cast<size_t>(n), now);
      if (!reply.empty())
        ::sendto(socket_, reply.data(), reply.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sender), sizeof sender);
    }
  }
}

}  // namespace soniqa::service
