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
// A deep receive queue rides out bursts while the thread is busy (root may pass the system limit).
constexpr int kSocketBuffer = 8 << 20;

}  // namespace

UdpServer::UdpServer(IndexStore& store, const ServerSettings& settings)
    : handler_(std::make_unique<DatagramHandler>(store, settings, std::string(),
                                                 [this](const sockaddr_in& to, const std::vector<uint8_t>& reply) {
                                                   const int s = socket_.load();
                                                   if (s >= 0)
                                                     ::sendto(s, reply.data(), reply.size(), MSG_NOSIGNAL,
                                                              reinterpret_cast<const sockaddr*>(&to), sizeof to);
                                                 })) {}

UdpServer::~UdpServer() {
  stop();
  handler_.reset();  // joins the workers before the socket's number can be reused
}

int UdpServer::start(const std::string& host, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return EINVAL;
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return errno;
  if (::setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &kSocketBuffer, sizeof kSocketBuffer) != 0)
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int error = errno;
    ::close(s);
    return error;
  }
  socklen_t length = sizeof address;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  socket_ = s;
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
  return 0;
}

void UdpServer::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (handler_) handler_->drain();
  const int s = socket_.exchange(-1);
  if (s >= 0) ::close(s);
}

ServerCounters UdpServer::counters() const { return handler_->counters(); }

size_t UdpServer::sessionCount() const { return sessions_; }

void UdpServer::run() {
  uint8_t buffer[kReceiveBuffer];
  const int s = socket_.load();
  double upkeep = 0;
  while (!stopping_) {
    pollfd p{s, POLLIN, 0};
    int ready = ::poll(&p, 1, 200);
    double now = monotonicSeconds();
    // Expiry and new songs between datagrams, at least once a second even under a flood.
    if (ready <= 0 || now - upkeep >= 1) {
      upkeep = now;
      handler_->expire(now);
      handler_->refreshCatalogue(now);
      sessions_ = handler_->sessionCount();
      if (ready <= 0) continue;
    }
    // Drain what is waiting, then look at the stop flag again.
    for (int i = 0; i < 1024; ++i) {
      sockaddr_in sender{};
      socklen_t length = sizeof sender;
      ssize_t n = ::recvfrom(s, buffer, sizeof buffer, MSG_TRUNC, reinterpret_cast<sockaddr*>(&sender), &length);
      if (n < 0) break;
      if (length < sizeof sender || sender.sin_family != AF_INET) continue;
      if (static_cast<size_t>(n) > sizeof buffer) continue;  // longer than any datagram of ours
      if ((i & 63) == 63) now = monotonicSeconds();
      auto reply = handler_->handle(sender, buffer, static_cast<size_t>(n), now);
      if (!reply.empty())
        ::sendto(s, reply.data(), reply.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sender), sizeof sender);
    }
  }
}

}  // namespace soniqa::service
