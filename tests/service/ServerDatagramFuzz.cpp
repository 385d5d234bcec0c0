// Fuzzes the server's handling of datagrams. The first byte of the input picks how far a well-behaved
// handshake goes before the rest is sent, so that the fuzzed bytes also reach the session request and
// the matcher, not only the header checks:
//   0  the rest as it is
//   1  after a hello: the rest with the hello cookie in bytes 4..9
//   2  after a whole handshake: a codes datagram whose bytes 10.. are the rest
//   3  after a whole handshake: the rest with the session token in bytes 4..9
#include "identifier/protocol/Datagram.h"
#include "service/DatagramHandler.h"
#include "service/Matcher.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

using namespace soniqa;
using namespace soniqa::service;

struct Fixture {
  std::string folder;
  std::unique_ptr<IndexStore> store;
  std::unique_ptr<DatagramHandler> handler;
  double now = 1000;

  Fixture() {
    folder = "/tmp/soniqa-server-fuzz-" + std::to_string(::getpid());
    std::filesystem::remove_all(folder);
    store = std::make_unique<LmdbIndexStore>(folder, LmdbIndexStore::Mode::ReadWrite);
    std::vector<Posting> postings;
    for (uint32_t f = 0; f < 2000; f += 3) {
      const uint8_t codes[4] = {uint8_t(f), uint8_t(f >> 1), uint8_t(f * 7), uint8_t(f >> 3)};
      appendReferencePostings(codes, f, postings);
    }
    SongRecord song;
    song.path = "/fuzz/song";
    song.title = "Title";
    song.placeCount = 2000;
    store->addSong(song, postings);
    ServerSettings settings;
    settings.maxSessions = 64;
    handler = std::make_unique<DatagramHandler>(*store, settings, std::string(32, 's'));
  }
  ~Fixture() { std::filesystem::remove_all(folder); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

std::vector<uint8_t> send(Fixture& f, const sockaddr_in& from, std::vector<uint8_t> datagram) {
  return f.handler->handle(from, datagram.data(), datagram.size(), f.now);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fixture& f = fixture();
  f.now += 0.25;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7F000001);
  from.sin_port = htons(static_cast<uint16_t>(2000 + (size % 512)));
  if (size == 0) return 0;
  const uint8_t mode = data[0] & 3;
  std::vector<uint8_t> rest(data + 1, data + size);
  if (mode == 0) {
    send(f, from, rest);
    return 0;
  }
  auto hello = send(f, from, {wire::kMagic0, wire::kMagic1, wire::kVersion, wire::kHello});
  if (hello.size() != wire::kHelloReplySize) return 0;
  if (mode == 1) {
    if (rest.size() >= wire::kTokenEnd) std::copy(hello.begin() + 4, hello.end(), rest.begin() + 4);
    send(f, from, rest);
    return 0;
  }
  hello[3] = wire::kSessionRequest;
  auto session = send(f, from, hello);
  if (session.size() != wire::kSessionReplySize) return 0;
  std::vector<uint8_t> datagram;
  if (mode == 2) {
    datagram.assign(session.begin(), session.begin() + wire::kTokenEnd);
    datagram[3] = wire::kCodes;
    datagram.insert(datagram.end(), rest.begin(), rest.end());
  } else {
    datagram = rest;
    if (datagram.size() >= wire::kTokenEnd) std::copy(session.begin() + 4, session.begin() + 10, datagram.begin() + 4);
  }
  send(f, from, datagram);
  std::vector<uint8_t> bye(session.begin(), session.begin() + wire::kTokenEnd);
  bye[3] = wire::kBye;
  send(f, from, bye);
  return 0;
}
