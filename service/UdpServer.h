// The UDP side of the service: one thread receives every datagram on the bound port, lets the
// DatagramHandler answer it and sends the reply back to its sender.
#pragma once

#include "service/DatagramHandler.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace soniqa::service {

class UdpServer {
 public:
  UdpServer(IndexStore& store, const ServerSettings& settings);
  ~UdpServer();
  UdpServer(const UdpServer&) = delete;
  UdpServer& operator=(const UdpServer&) = delete;

  // Binds host:port (port 0 picks a free one) and starts the receiving thread. Returns 0 or errno.
  int start(const std::string& host, uint16_t port);
  void stop();
  uint16_t port() const { return port_; }
  // Counters of the handler (read after stop, or approximately while running).
  ServerCounters counters() const;

 private:
  void run();

  DatagramHandler handler_;
  int socket_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace soniqa::service
