// The UDP side of the service: one thread receives every datagram on the bound port, lets the
// DatagramHandler check it and sends the reply back to its sender; the handler's worker threads match
// the anchors and send their answers on the same socket.
#pragma once

#include "service/DatagramHandler.h"

#include <atomic>
#include <cstdint>
#include <memory>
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
  // Counters of the handler (exact after stop, approximate while running).
  ServerCounters counters() const;
  size_t sessionCount() const;

 private:
  void run();

  std::atomic<int> socket_{-1};
  std::unique_ptr<DatagramHandler> handler_;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> sessions_{0};
  std::thread thread_;
};

}  // namespace soniqa::service
