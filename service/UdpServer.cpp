#include "service/UdpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// Sends a reply from the local address `from` (any when INADDR_ANY): the client accepts replies only
// from the address it wrote to, which on a socket bound to every address is not always the one the
// kernel would pick.
void sendFrom(int s, const sockaddr_in& to, in_addr from, const uint8_t* data, size_t size) {
  iovec io{const_cast<uint8_t*>(data), size};
  msghdr message{};
  message.msg_name = const_cast<sockaddr_in*>(&to);
  message.msg_namelen = sizeof to;
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  if (from.s_addr != INADDR_ANY) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst = from;
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
  }
  ::sendmsg(s, &message, MSG_NOSIGNAL);
}

}  // namespace

UdpServer::UdpServer(IndexStore& store, const ServerSettings& settings)
    : handler_(std::make_unique<DatagramHandler>(
          store, settings, std::string(), [this](const sockaddr_in& to, in_addr from, const std::vector<uint8_t>& reply) {
            const int s = socket_.load();
            if (s >= 0) sendFrom(s, to, from, reply.data(), reply.size());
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
  const int on = 1;
  ::setsockopt(s, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);  // the address each datagram was sent to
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
      iovec io{buffer, sizeof buffer};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
      msghdr message{};
      message.msg_name = &sender;
      message.msg_namelen = sizeof sender;
      message.msg_iov = &io;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      ssize_t n = ::recvmsg(s, &message, MSG_TRUNC);
      if (n < 0) break;
      if (message.msg_namelen < sizeof sender || sender.sin_family != AF_INET) continue;
      if ((message.msg_flags & MSG_TRUNC) || static_cast<size_t>(n) > sizeof buffer) continue;  // longer than any of ours
      in_addr local{INADDR_ANY};
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        local = info.ipi_spec_dst;  // the address written to, or for a broadcast the interface's own
      }
      if ((i & 63) == 63) now = monotonicSeconds();
      auto reply = handler_->handle(sender, local, buffer, static_cast<size_t>(n), now);
      if (!reply.empty()) sendFrom(s, sender, local, reply.data(), reply.size());
    }
  }
}

}  // namespace soniqa::service
