// The identification server's side of the UDP exchange, without the socket: each datagram that
// arrives is checked and answered here. Every datagram is treated as hostile: one with the wrong magic,
// version, length or token is dropped without a word.
//
// The hello reply carries a cookie made from the sender's address and the time, so a session is only
// opened for a sender that really receives at its address, and hellos cost no memory. Sessions expire
// when their client goes silent, each address holds a bounded number of them, and each address has
// its own budget of datagrams per second, so one client cannot starve the others.
#pragma once

#include "service/IndexStore.h"
#include "service/Matcher.h"

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace soniqa::service {

struct ServerSettings {
  int nearest = 2;                  // code indices per segment asked of the clients
  int minimumVersion = 1;           // older clients are told their version is no longer served
  size_t maxSessions = 4096;        // beyond this new sessions are refused
  size_t maxSessionsPerAddress = 16;
  double sessionIdleSeconds = 75;   // longer than the client's whole query
  double sessionLifeSeconds = 180;
  size_t maxAnchorsPerSession = 2000;
  double datagramsPerSecond = 200;  // per sender address
  double datagramBurst = 400;
  double answerRepeatSeconds = 1;   // an answer lost on the way is sent again at most this often
  MatchSettings match;
};

struct ServerCounters {
  uint64_t received = 0;
  uint64_t dropped = 0;
  uint64_t throttled = 0;
  uint64_t sessionsOpened = 0;
  uint64_t sessionsRefused = 0;
  uint64_t sessionsExpired = 0;
  uint64_t anchors = 0;
  uint64_t answers = 0;
};

// The answer text: fields separated by single line feeds, title in field 2 and artist in field 3,
// no field empty, at most 535 bytes.
std::string composeAnswerText(const SongRecord& song);

class DatagramHandler {
 public:
  // secret keys the hello cookies (at least 16 bytes; random when empty).
  DatagramHandler(IndexStore& store, const ServerSettings& settings, std::string secret = {});
  ~DatagramHandler();

  // Handles one datagram from sender at time now (seconds, monotonic). Returns the reply to send to
  // sender, or nothing.
  std::vector<uint8_t> handle(const sockaddr_in& sender, const uint8_t* data, size_t size, double now);
  // Drops sessions whose client went silent or that lived too long, and stale rate budgets.
  void expire(double now);
  // Re-reads the song list when songs were added to the index (at most every few seconds).
  void refreshCatalogue(double now);

  size_t sessionCount() const { return sessions_.size(); }
  const ServerCounters& counters() const { return counters_; }
  const SongCatalogue& catalogue() const { return catalogue_; }

 private:
  struct Session;
  struct Budget {
    double tokens;
    double updated;
  };
  using Cookie = std::array<uint8_t, 6>;

  bool allow(const sockaddr_in& sender, double now);
  Cookie cookieFor(const sockaddr_in& sender, uint64_t epoch) const;
  std::vector<uint8_t> onHello(const sockaddr_in& sender, const uint8_t* data, size_t size, double now);
  std::vector<uint8_t> onSessionRequest(const sockaddr_in& sender, const uint8_t* data, size_t size, double now);
  std::vector<uint8_t> onCodes(const sockaddr_in& sender, const uint8_t* data, size_t size, double now);
  void onBye(const sockaddr_in& sender, const uint8_t* data, size_t size);
  Session* findSession(const sockaddr_in& sender, const uint8_t* data);
  std::vector<uint8_t> answerDatagram(const Session& session, const SongRecord& song) const;
  void removeSession(uint64_t token);

  IndexStore& store_;
  ServerSettings settings_;
  std::string secret_;
  IndexStore::Reader reader_;
  SongCatalogue catalogue_;
  uint64_t catalogueGeneration_ = 0;
  double catalogueChecked_ = -1e9;
  std::unordered_map<uint64_t, std::unique_ptr<Session>> sessions_;  // by token
  std::unordered_map<uint32_t, size_t> sessionsPerAddress_;
  std::unordered_map<uint32_t, Budget> budgets_;
  double lastExpiry_ = 0;
  ServerCounters counters_;
};

}  // namespace soniqa::service
