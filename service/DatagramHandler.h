// The identification server's side of the UDP exchange, without the socket: each datagram that
// arrives is checked and answered here. Every datagram is treated as hostile: one with the wrong magic,
// version, length or token is dropped without a word.
//
// A hello is answered at once with a cookie made from the sender's address, port and the time, and
// leaves nothing behind, so spoofed hellos cost no memory; the replies to senders not yet verified
// share one rate for the whole server, so the server cannot be used to flood someone else. A session
// is opened only for a sender that echoes its cookie, which it can only have received at its address;
// only such verified addresses get a budget of datagrams per second (a table of fixed size that
// forgets the least recently heard first). Sessions expire when their client goes silent, each address
// holds a bounded number of them, and no datagram costs work that grows with the number of sessions
// or songs.
//
// The anchors of the sessions are matched by a pool of worker threads (each session always on the
// same one, so its anchors keep their order), which send the answers through a callback.
#pragma once

#include "service/IndexStore.h"
#include "service/Matcher.h"

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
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
  // The budget of each verified address, and how many such addresses are remembered.
  double datagramsPerSecond = 200;
  double datagramBurst = 400;
  size_t maxBudgets = 65536;
  // Replies to senders not verified (hello replies, refusals, errors for unknown sessions), all
  // together. A verified address is served from its own budget instead.
  double unverifiedRepliesPerSecond = 20000;
  double unverifiedReplyBurst = 4000;
  double answerRepeatSeconds = 1;   // an answer lost on the way is sent again at most this often
  // Threads matching anchors; 0 matches on the caller's thread and handle() returns the answer.
  int workers = 0;
  // Anchors waiting for the workers, all sessions together; beyond this they are dropped (the client
  // sends more).
  size_t maxQueuedAnchors = 8192;
  MatchSettings match;
};

struct ServerCounters {
  uint64_t received = 0;
  uint64_t dropped = 0;
  uint64_t throttled = 0;           // over a verified address's budget
  uint64_t unverifiedCapped = 0;    // replies to unverified senders left out over the shared rate
  uint64_t sessionsOpened = 0;
  uint64_t sessionsRefused = 0;
  uint64_t sessionsExpired = 0;
  uint64_t budgetsEvicted = 0;
  uint64_t anchors = 0;
  uint64_t overloaded = 0;          // anchors dropped because the workers were behind
  uint64_t answers = 0;
};

// The answer text: fields separated by single line feeds, title in field 2 and artist in field 3,
// no field empty, at most 535 bytes.
std::string composeAnswerText(const SongRecord& song);

class DatagramHandler {
 public:
  // Sends a reply made by a worker thread to its client, from the local address the client's session
  // was opened on (called from the workers).
  using SendReply = std::function<void(const sockaddr_in& to, in_addr from, const std::vector<uint8_t>& reply)>;

  // secret keys the hello cookies (at least 16 bytes; random when empty). With settings.workers > 0,
  // send receives the answers.
  DatagramHandler(IndexStore& store, const ServerSettings& settings, std::string secret = {}, SendReply send = {});
  ~DatagramHandler();
  DatagramHandler(const DatagramHandler&) = delete;
  DatagramHandler& operator=(const DatagramHandler&) = delete;

  // Handles one datagram from sender at time now (seconds, monotonic). Returns the reply to send to
  // sender, or nothing. Called from one thread.
  std::vector<uint8_t> handle(const sockaddr_in& sender, const uint8_t* data, size_t size, double now) {
    return handle(sender, in_addr{INADDR_ANY}, data, size, now);
  }
  // The same for a datagram that arrived at the local address `local` (a server bound to every
  // address answers from the one its client wrote to).
  std::vector<uint8_t> handle(const sockaddr_in& sender, in_addr local, const uint8_t* data, size_t size, double now);
  // Drops sessions whose client went silent (from the same thread as handle).
  void expire(double now);
  // Takes in the songs added to the index since the last call (at most every few seconds; from the
  // same thread as handle, outside the handling of a datagram).
  void refreshCatalogue(double now);
  // Waits until the workers have matched every anchor handed to them.
  void drain();

  size_t sessionCount() const { return sessions_.size(); }
  size_t budgetCount() const { return budgetIndex_.size(); }
  ServerCounters counters() const;
  std::shared_ptr<const SongCatalogue> catalogue() const;

 private:
  struct Session;
  struct Job;
  struct Worker;
  struct Budget {
    uint32_t address;
    double tokens;
    double updated;
  };
  using Cookie = std::array<uint8_t, 6>;

  Budget* findBudget(uint32_t address);
  bool charge(Budget& budget, double now);
  bool allowVerified(const sockaddr_in& sender, double now);
  bool allowUnverified(const sockaddr_in& sender, double now);
  Cookie cookieFor(const sockaddr_in& sender, uint64_t epoch) const;
  std::vector<uint8_t> onHello(const sockaddr_in& sender, const uint8_t* data, size_t size, double now);
  std::vector<uint8_t> onSessionRequest(const sockaddr_in& sender, in_addr local, const uint8_t* data, size_t size,
                                        double now);
  std::vector<uint8_t> onCodes(const sockaddr_in& sender, const uint8_t* data, size_t size, double now);
  void onBye(const sockaddr_in& sender, const uint8_t* data, size_t size);
  std::vector<uint8_t> errorFor(const uint8_t* token) const;
  std::vector<uint8_t> matchAnchor(Session& session, IndexStore::Reader& reader, const SongCatalogue& catalogue,
                                   int m, const uint8_t* codes, int64_t frame, double now);
  std::vector<uint8_t> answerDatagram(const Session& session, const SongRecord& song) const;
  void removeSession(uint64_t token);
  void runWorker(Worker& worker);

  IndexStore& store_;
  ServerSettings settings_;
  std::array<uint64_t, 2> cookieKey_{};
  SendReply send_;

  mutable std::mutex catalogueMutex_;
  std::shared_ptr<const SongCatalogue> catalogue_;
  double catalogueChecked_ = -1e9;
  uint64_t catalogueGeneration_ = 0;

  // Everything below up to the workers belongs to the thread that calls handle().
  IndexStore::Reader reader_;
  std::unordered_map<uint64_t, std::shared_ptr<Session>> sessions_;  // by token
  std::list<uint64_t> idleOrder_;                                     // tokens, most recently heard first
  std::unordered_map<std::string, uint64_t> sessionByCookie_;         // a repeated session request
  std::unordered_map<uint32_t, size_t> sessionsPerAddress_;
  std::list<Budget> budgetOrder_;  // most recently used first
  std::unordered_map<uint32_t, std::list<Budget>::iterator> budgetIndex_;
  double unverifiedTokens_ = 0;
  double unverifiedUpdated_ = 0;
  double lastExpiry_ = 0;

  struct AtomicCounters {
    std::atomic<uint64_t> received{0}, dropped{0}, throttled{0}, unverifiedCapped{0}, sessionsOpened{0},
        sessionsRefused{0}, sessionsExpired{0}, budgetsEvicted{0}, anchors{0}, overloaded{0}, answers{0};
  } counters_;

  std::atomic<size_t> queued_{0};
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace soniqa::service
