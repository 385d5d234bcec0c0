// A web host on loopback whose replies wait until the test releases them, so a test can act while
// the identify task is still inside its server look-up.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "LoopbackHttpPeer.h"

namespace apptest {

// Replies wait until the test calls release().
class HeldHttpPeer : public testsupport::LoopbackHttpPeer {
 public:
  explicit HeldHttpPeer(std::string reply) : LoopbackHttpPeer(std::move(reply), Mode::AwaitRelease) {}
};

// A UDP port that receives and never answers.
class SilentUdpPeer {
 public:
  SilentUdpPeer() { fd_ = testsupport::bindLoopback(SOCK_DGRAM, port_); }
  ~SilentUdpPeer() { ::close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A loopback TCP port with nobody listening on it.
inline uint16_t closedTcpPort() {
  uint16_t port = 0;
  ::close(testsupport::bindLoopback(SOCK_STREAM, port));
  return port;
}

}  // namespace apptest
