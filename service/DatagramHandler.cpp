/*
 * Speaks a small UDP protocol for recognising songs: a hello earns a cookie, a session request
 * returning that cookie opens a session, codes datagrams feed its matcher, and a bye closes it.
 * handle() keeps sessions and budgets on the caller's thread and returns the reply, empty for
 * none. With workers, codes are queued and the answers leave through send_; without them
 * matchAnchor runs inside handle(). Workers do not touch the session tables: they mark a session
 * finished, and handle() removes it later.
 */
#include "service/DatagramHandler.h"

#include "identifier/protocol/Datagram.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

namespace soniqa::service {

namespace {

constexpr double kCookieEpochSeconds = 30;
constexpr double kCatalogueCheckSeconds = 2;

// Reads the token with its first byte as the highest. The result is the key of sessions_, so a
// token longer than eight bytes would lose its first ones.
uint64_t tokenValue(const uint8_t* bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < wire::kTokenSize; ++i) value = value << 8 | bytes[i];
  return value;
}

void fillRandom(uint8_t* out, size_t size) {
  while (size > 0) {
    ssize_t n = ::getrandom(out, size, 0);
    if (n <= 0) continue;  // interrupted; the kernel's pool never runs dry once seeded
    out += n;
    size -= static_cast<size_t>(n);
  }
}

// The size must be at least 4. Whatever the caller does not fill in afterwards goes out as zero.
std::vector<uint8_t> header(uint8_t type, size_t size) {
  std::vector<uint8_t> out(size, 0);
  out[0] = wire::kMagic0;
  out[1] = wire::kMagic1;
  out[2] = wire::kVersion;
  out[3] = type;
  return out;
}

// SipHash-2-4 (Aumasson and Bernstein): a keyed hash fast enough to answer every hello, and strong
// enough that a cookie cannot be made without the key.
uint64_t rotl(uint64_t x, int b) { return x << b | x >> (64 - b); }

// The input is taken as little-endian words of eight bytes, and the last word carries the length
// in its top byte above the left-over bytes. The 14 bytes of cookieFor make one full word, then
// six bytes with 14 on top.
uint64_t sipHash(const std::array<uint64_t, 2>& key, const uint8_t* in, size_t size) {
  uint64_t v0 = 0x736f6d6570736575ULL ^ key[0], v1 = 0x646f72616e646f6dULL ^ key[1];
  uint64_t v2 = 0x6c7967656e657261ULL ^ key[0], v3 = 0x7465646279746573ULL ^ key[1];
  auto round = [&] {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  const size_t whole = size / 8 * 8;
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t m = 0;
    for (int k = 7; k >= 0; --k) m = m << 8 | in[i + k];
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
  uint64_t last = uint64_t(size & 0xFF) << 56;
  for (size_t k = 0; k < size - whole; ++k) last |= uint64_t(in[whole + k]) << (8 * k);
  v3 ^= last;
  round();
  round();
  v0 ^= last;
  v2 ^= 0xFF;
  for (int i = 0; i < 4; ++i) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// Address (4 bytes), port (2) and the first six cookie bytes fill the 12 exactly. removeSession
// builds the same key from the session's own fields, so client and cookie must not change while a
// session is open.
std::string cookieKey(const sockaddr_in& sender, const uint8_t* cookie) {
  std::string key(12, '\0');
  std::memcpy(key.data(), &sender.sin_addr.s_addr, 4);
  std::memcpy(key.data() + 4, &sender.sin_port, 2);
  std::memcpy(key.data() + 6, cookie, 6);
  return key;
}

bool sameSender(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Cuts text to at most limit bytes without splitting a UTF-8 sequence.
std::string cutUtf8(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte cut off. While it is a continuation byte the cut moves back, until
  // a whole character is dropped: "aé" is three bytes long, and a limit of 2 leaves "a".
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Line breaks separate the fields of an answer, so one inside a title would shift all the fields
// after it. The cut comes last, after trimming and the fallback.
std::string oneLine(std::string text, const char* fallback, size_t limit) {
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r' || c == '\0'; }, ' ');
  auto first = text.find_first_not_of(' ');
  text = first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(' ') - first + 1);
  if (text.empty()) text = fallback;
  return cutUtf8(text, limit);
}

}  // namespace

// Held by shared_ptr: a job still in a queue keeps its session alive after removeSession has taken
// it out of the tables. The members are split by the thread that uses them, which is why only the
// finished flag, used by both sides, is atomic.
struct DatagramHandler::Session {
  explicit Session(const MatchSettings& match) : matcher(match) {}

  // Owned by the thread that calls handle().
  sockaddr_in client{};
  in_addr local{};  // the server's address the client writes to
  uint8_t token[wire::kTokenSize] = {};
  uint64_t tokenValue = 0;
  Cookie cookie{};
  double opened = 0;
  double lastHeard = 0;
  int nearest = 1;
  uint16_t lastFrame = 0;
  int64_t frameBase = 0;  // adds up the wraps of the 16-bit frame index
  bool sawFrame = false;
  std::list<uint64_t>::iterator idlePlace;
  // Set by the matching side when it gave up on the session; the session is then removed.
  std::atomic<bool> finished{false};

  // Owned by the matching side (the session's worker, or the caller's thread without workers).
  double answerSent = -1e9;
  std::optional<uint32_t> answeredSong;
  QueryMatcher matcher;

  // The anchor's frame with the wraps of its low 16 bits undone (anchors arrive nearly in order).
  int64_t unwrapFrame(uint16_t frame) {
    // A jump of more than half the range is taken for a wrap. After 65535, frame 2 differs by
    // -65533, so the base rises and the result is 65538; a late 65534 after that lowers the base
    // again and gives 65534. The base is not lowered below zero.
    if (sawFrame) {
      int delta = static_cast<int>(frame) - static_cast<int>(lastFrame);
      if (delta < -32768) frameBase += 65536;
      else if (delta > 32768 && frameBase >= 65536) frameBase -= 65536;
    }
    sawFrame = true;
    lastFrame = frame;
    return frameBase + frame;
  }
};

struct DatagramHandler::Job {
  std::shared_ptr<Session> session;
  int m = 0;
  int64_t frame = 0;
  double now = 0;
  std::vector<uint8_t> codes;
};

// The mutex guards jobs, busy and stop. The reader belongs to the worker's thread alone and needs
// no lock.
struct DatagramHandler::Worker {
  explicit Worker(IndexStore& store) : reader(store) {}
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<Job> jobs;
  bool busy = false;
  bool stop = false;
  IndexStore::Reader reader;
  std::thread thread;
};

// Each field has its own limit, so a very long title cannot push the artist out of the answer.
std::string composeAnswerText(const SongRecord& song) {
  // Fields 0 and 1 name the service and the song; field 2 is the title, 3 the artist, 4 the album.
  std::string text = "soniqa\nsong " + std::to_string(song.id) + "\n";
  text += oneLine(song.title, "Unknown title", 200) + "\n";
  text += oneLine(song.artist, "Unknown artist", 160);
  if (!oneLine(song.album, "", 100).empty()) text += "\n" + oneLine(song.album, "", 100);
  return cutUtf8(text, wire::kMaxAnswerText);
}

DatagramHandler::DatagramHandler(IndexStore& store, const ServerSettings& settings, std::string secret, SendReply send)
    : store_(store), settings_(settings), send_(std::move(send)), reader_(store) {
  // A secret under 16 bytes is replaced as a whole by 32 random ones. Cookies then stop being
  // valid when the process restarts, whereas a configured secret keeps its key.
  if (secret.size() < 16) {
    secret.resize(32);
    fillRandom(reinterpret_cast<uint8_t*>(secret.data()), secret.size());
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Hashing brings a secret of any length to a fixed size; the first 16 bytes of the digest become
  // the two words of the SipHash key.
  EVP_Digest(secret.data(), secret.size(), digest, &length, EVP_sha256(), nullptr);
  std::memcpy(cookieKey_.data(), digest, sizeof cookieKey_);
  settings_.nearest = std::clamp(settings_.nearest, 1, wire::kMaxNearest);
  // allowVerified drops the last entry when the table is full, and with a limit of 0 it would do
  // so on an empty list.
  settings_.maxBudgets = std::max<size_t>(settings_.maxBudgets, 1);
  unverifiedTokens_ = settings_.unverifiedReplyBurst;
  catalogue_ = std::make_shared<const SongCatalogue>(store_.songs());
  catalogueGeneration_ = store_.generation();
  // The threads start last, since they use the catalogue set above. Each Worker sits on the heap,
  // so the reference its thread holds stays valid while the vector grows.
  for (int i = 0; i < settings_.workers; ++i) {
    workers_.push_back(std::make_unique<Worker>(store_));
    Worker& worker = *workers_.back();
    worker.thread = std::thread([this, &worker] { runWorker(worker); });
  }
}

// All workers are told to stop before the first join, so they wind down side by side. Jobs still
// queued are dropped, because runWorker looks at stop before it takes one.
DatagramHandler::~DatagramHandler() {
  for (auto& worker : workers_) {
    {
      std::lock_guard lock(worker->mutex);
      worker->stop = true;
    }
    worker->wake.notify_all();
  }
  for (auto& worker : workers_) worker->thread.join();
}

// The counters are read one after another while workers may be counting, so the figures can come
// from slightly different moments.
ServerCounters DatagramHandler::counters() const {
  ServerCounters c;
  c.received = counters_.received;
  c.dropped = counters_.dropped;
  c.throttled = counters_.throttled;
  c.unverifiedCapped = counters_.unverifiedCapped;
  c.sessionsOpened = counters_.sessionsOpened;
  c.sessionsRefused = counters_.sessionsRefused;
  c.sessionsExpired = counters_.sessionsExpired;
  c.budgetsEvicted = counters_.budgetsEvicted;
  c.anchors = counters_.anchors;
  c.overloaded = counters_.overloaded;
  c.answers = counters_.answers;
  return c;
}

// The lock covers only the copy of the pointer. A caller keeps the catalogue it got, even when
// refreshCatalogue puts a newer one in place.
std::shared_ptr<const SongCatalogue> DatagramHandler::catalogue() const {
  std::lock_guard lock(catalogueMutex_);
  return catalogue_;
}

// Looks at the store at most once in two seconds. A published catalogue is never altered: the new
// songs go into a copy, made outside the lock, which then takes its place. Only ids above the last
// known one are fetched, so a new generation without such ids changes nothing.
void DatagramHandler::refreshCatalogue(double now) {
  if (now - catalogueChecked_ < kCatalogueCheckSeconds) return;
  catalogueChecked_ = now;
  const uint64_t generation = store_.generation();
  if (generation == catalogueGeneration_) return;
  catalogueGeneration_ = generation;
  auto current = catalogue();
  auto added = store_.songs(current->lastId() + 1);
  if (added.empty()) return;
  auto next = std::make_shared<SongCatalogue>(*current);
  next->append(std::move(added));
  std::lock_guard lock(catalogueMutex_);
  catalogue_ = std::move(next);
}

// Moving the entry to the front keeps the list in order of use, with the longest unused address at
// the back. splice leaves iterators valid, so those in budgetIndex_ still hold.
DatagramHandler::Budget* DatagramHandler::findBudget(uint32_t address) {
  auto it = budgetIndex_.find(address);
  if (it == budgetIndex_.end()) return nullptr;
  budgetOrder_.splice(budgetOrder_.begin(), budgetOrder_, it->second);
  return &*it->second;
}

// A bucket that refills with time up to its burst: at 10 a second and a burst of 20, half a second
// adds 5. A clock that steps back adds nothing, and each datagram costs one.
bool DatagramHandler::charge(Budget& b, double now) {
  b.tokens = std::min(settings_.datagramBurst, b.tokens + std::max(0.0, now - b.updated) * settings_.datagramsPerSecond);
  b.updated = now;
  if (b.tokens < 1) return false;
  b.tokens -= 1;
  return true;
}

// A datagram of a verified sender: charged to its address's budget, made when missing (the table
// forgets its least recently used address when full).
bool DatagramHandler::allowVerified(const sockaddr_in& sender, double now) {
  // The port plays no part, so all clients behind one address share a budget.
  const uint32_t address = sender.sin_addr.s_addr;
  Budget* budget = findBudget(address);
  if (!budget) {
    if (budgetIndex_.size() >= settings_.maxBudgets) {
      // The address is read from the last entry, so the index goes before the entry itself. A new
      // budget starts with the full burst.
      budgetIndex_.erase(budgetOrder_.back().address);
      budgetOrder_.pop_back();
      ++counters_.budgetsEvicted;
    }
    budgetOrder_.push_front(Budget{address, settings_.datagramBurst, now});
    budgetIndex_[address] = budgetOrder_.begin();
    budget = &budgetOrder_.front();
  }
  if (charge(*budget, now)) return true;
  ++counters_.throttled;
  return false;
}

// A reply to a sender that may not be at its address: from the address's own budget when it was
// verified before, otherwise from the rate shared by all unverified senders.
bool DatagramHandler::allowUnverified(const sockaddr_in& sender, double now) {
  if (Budget* budget = findBudget(sender.sin_addr.s_addr)) {
    if (charge(*budget, now)) return true;
    ++counters_.throttled;
    return false;
  }
  // A sender without a budget gets no entry here, so unverified traffic cannot push verified
  // addresses out of the table.
  unverifiedTokens_ = std::min(settings_.unverifiedReplyBurst,
                               unverifiedTokens_ + std::max(0.0, now - unverifiedUpdated_) * settings_.unverifiedRepliesPerSecond);
  unverifiedUpdated_ = now;
  if (unverifiedTokens_ < 1) {
    ++counters_.unverifiedCapped;
    return false;
  }
  unverifiedTokens_ -= 1;
  return true;
}

// Nothing is stored for a hello: the cookie can be worked out again from address, port and epoch,
// and a request from another port or a later epoch gives a different one.
DatagramHandler::Cookie DatagramHandler::cookieFor(const sockaddr_in& sender, uint64_t epoch) const {
  uint8_t message[14];
  std::memcpy(message, &sender.sin_addr.s_addr, 4);
  std::memcpy(message + 4, &sender.sin_port, 2);
  std::memcpy(message + 6, &epoch, 8);
  const uint64_t hash = sipHash(cookieKey_, message, sizeof message);
  Cookie cookie;
  for (size_t i = 0; i < cookie.size(); ++i) cookie[i] = static_cast<uint8_t>(hash >> (8 * i));
  return cookie;
}

std::vector<uint8_t> DatagramHandler::handle(const sockaddr_in& sender, in_addr local, const uint8_t* data, size_t size,
                                             double now) {
  // The session and budget tables have no lock, so calls must come from one thread at a time. now
  // is in seconds on one clock for all calls; expired sessions are cleared at most once per second
  // of it.
  ++counters_.received;
  if (now - lastExpiry_ >= 1) expire(now);
  // The length is tested first, because the bytes at 2 and 3 are read below.
  if (size < wire::kHeaderSize || !wire::hasMagic(data, size)) {
    ++counters_.dropped;
    return {};
  }
  // A hello goes ahead of the version test, since onHello is where an older client learns that its
  // version is rejected.
  if (data[3] == wire::kHello) return onHello(sender, data, size, now);
  if (data[2] != wire::kVersion) {
    ++counters_.dropped;
    return {};
  }
  switch (data[3]) {
    case wire::kSessionRequest: return onSessionRequest(sender, local, data, size, now);
    case wire::kCodes: return onCodes(sender, data, size, now);
    case wire::kBye: onBye(sender, data, size); return {};
    default: ++counters_.dropped; return {};
  }
}

std::vector<uint8_t> DatagramHandler::onHello(const sockaddr_in& sender, const uint8_t* data, size_t size, double now) {
  if (size != wire::kHelloSize || data[2] > wire::kVersion) {
    ++counters_.dropped;
    return {};
  }
  // Comes before the three possible replies, so a rejection or refusal uses up the allowance just
  // as a cookie does.
  if (!allowUnverified(sender, now)) return {};
  if (data[2] < settings_.minimumVersion) return header(wire::kVersionRejected, wire::kHeaderSize);
  if (sessions_.size() >= settings_.maxSessions) {
    ++counters_.sessionsRefused;
    return header(wire::kRefused, wire::kHeaderSize);
  }
  auto reply = header(wire::kHelloReply, wire::kHelloReplySize);
  Cookie cookie = cookieFor(sender, static_cast<uint64_t>(now / kCookieEpochSeconds));
  std::copy(cookie.begin(), cookie.end(), reply.begin() + wire::kTokenOffset);
  return reply;
}

std::vector<uint8_t> DatagramHandler::onSessionRequest(const sockaddr_in& sender, in_addr local, const uint8_t* data,
                                                       size_t size, double now) {
  if (size != wire::kSessionRequestSize) {
    ++counters_.dropped;
    return {};
  }
  Cookie cookie;
  std::copy_n(data + wire::kTokenOffset, cookie.size(), cookie.begin());
  const uint64_t epoch = static_cast<uint64_t>(now / kCookieEpochSeconds);
  // The previous epoch counts too: a cookie made at 59 s (epoch 1) still passes at 61 s (epoch 2).
  // A cookie therefore lasts between 30 and 60 seconds. In epoch 0 there is no previous one, and
  // the subtraction would wrap around.
  if (cookie != cookieFor(sender, epoch) && (epoch == 0 || cookie != cookieFor(sender, epoch - 1))) {
    ++counters_.dropped;
    return {};
  }
  // The sender received our cookie at its address: from here on it has a budget.
  if (!allowVerified(sender, now)) return {};
  auto reply = header(wire::kSessionReply, wire::kSessionReplySize);
  // A repeated request (our reply got lost) gets the session it already opened.
  const std::string byCookie = cookieKey(sender, cookie.data());
  if (auto it = sessionByCookie_.find(byCookie); it != sessionByCookie_.end()) {
    const Session& session = *sessions_.at(it->second);
    std::copy_n(session.token, wire::kTokenSize, reply.begin() + wire::kTokenOffset);
    reply[wire::kSessionReplyNearestOffset] = static_cast<uint8_t>(session.nearest);
    return reply;
  }
  size_t& perAddress = sessionsPerAddress_[sender.sin_addr.s_addr];
  if (sessions_.size() >= settings_.maxSessions || perAddress >= settings_.maxSessionsPerAddress) {
    // The lookup above has created an entry of zero for a new address; a refusal takes it out
    // again, so refused addresses do not pile up.
    if (perAddress == 0) sessionsPerAddress_.erase(sender.sin_addr.s_addr);
    ++counters_.sessionsRefused;
    return header(wire::kRefused, wire::kHeaderSize);
  }
  // The match settings are scaled to the size of the catalogue at this moment and stay so for the
  // whole session.
  auto session = std::make_shared<Session>(settings_.match.scaledFor(catalogue()->hours()));
  session->client = sender;
  session->local = local;
  session->cookie = cookie;
  session->opened = session->lastHeard = now;
  session->nearest = settings_.nearest;
  // Drawn again if an open session already has the value, since it is the key of sessions_.
  do {
    fillRandom(session->token, wire::kTokenSize);
    session->tokenValue = tokenValue(session->token);
  } while (sessions_.count(session->tokenValue) > 0);
  std::copy_n(session->token, wire::kTokenSize, reply.begin() + wire::kTokenOffset);
  reply[wire::kSessionReplyNearestOffset] = static_cast<uint8_t>(session->nearest);
  // An open session is recorded in four places: the idle list, the cookie index, sessions_ and the
  // count per address. removeSession undoes all four, so a further table has to be handled in
  // both.
  idleOrder_.push_front(session->tokenValue);
  session->idlePlace = idleOrder_.begin();
  sessionByCookie_.emplace(byCookie, session->tokenValue);
  sessions_.emplace(session->tokenValue, std::move(session));
  ++perAddress;
  ++counters_.sessionsOpened;
  return reply;
}

std::vector<uint8_t> DatagramHandler::errorFor(const uint8_t* token) const {
  auto reply = header(wire::kError, wire::kTokenEnd);
  std::copy_n(token, wire::kTokenSize, reply.begin() + wire::kTokenOffset);
  return reply;
}

std::vector<uint8_t> DatagramHandler::answerDatagram(const Session& session, const SongRecord& song) const {
  std::string text = composeAnswerText(song);
  auto reply = header(wire::kAnswer, wire::kAnswerTextOffset + text.size());
  std::copy_n(session.token, wire::kTokenSize, reply.begin() + wire::kTokenOffset);
  wire::writeBigEndian16(reply.data() + wire::kAnswerLengthOffset, static_cast<uint32_t>(text.size()));
  std::copy(text.begin(), text.end(), reply.begin() + wire::kAnswerTextOffset);
  return reply;
}

std::vector<uint8_t> DatagramHandler::onCodes(const sockaddr_in& sender, const uint8_t* data, size_t size, double now) {
  // The smallest valid size makes sure that the byte holding m can be read; m then fixes the exact
  // size.
  if (size < wire::codesDatagramSize(1)) {
    ++counters_.dropped;
    return {};
  }
  const int m = data[wire::kCodesNearestOffset];
  if (m < 1 || size != wire::codesDatagramSize(m)) {
    ++counters_.dropped;
    return {};
  }
  auto it = sessions_.find(tokenValue(data + wire::kTokenOffset));
  if (it == sessions_.end()) {
    // A session that expired or a restarted server: tell the client to stop rather than wait.
    if (!allowUnverified(sender, now)) return {};
    return errorFor(data + wire::kTokenOffset);
  }
  // A copy of the pointer, not a reference into the table: below, the token is still read after
  // removeSession has erased the entry.
  std::shared_ptr<Session> session = it->second;
  if (!sameSender(session->client, sender)) {
    ++counters_.dropped;
    return {};
  }
  if (!allowVerified(sender, now)) return {};
  if (session->finished || now - session->opened > settings_.sessionLifeSeconds) {
    removeSession(session->tokenValue);
    return errorFor(session->token);
  }
  // The time and the place in the list change together, because expire() relies on the list being
  // in order of lastHeard.
  session->lastHeard = now;
  idleOrder_.splice(idleOrder_.begin(), idleOrder_, session->idlePlace);
  if (m != session->nearest) {
    ++counters_.dropped;
    return {};
  }
  // Done before the overload test, so that a datagram dropped there still moves the wrap count on.
  const int64_t frame = session->unwrapFrame(wire::readBigEndian16(data + wire::kCodesFrameOffset));
  const uint8_t* codes = data + wire::kCodesFirstCodeOffset;
  if (workers_.empty()) {
    reader_.refresh();
    auto reply = matchAnchor(*session, reader_, *catalogue(), m, codes, frame, now);
    if (session->finished) removeSession(session->tokenValue);
    return reply;
  }
  // The limit covers the queues of all workers together. Above it the anchor is dropped without a
  // reply, and the session stays open.
  if (queued_.load() >= settings_.maxQueuedAnchors) {
    ++counters_.overloaded;
    return {};
  }
  // The token always picks the same worker, so one thread alone uses a session's matcher and its
  // anchors are matched in the order they arrived. The job takes its own copy of the codes, four
  // bytes for each of the m.
  Worker& worker = *workers_[session->tokenValue % workers_.size()];
  {
    std::lock_guard lock(worker.mutex);
    worker.jobs.push_back(Job{session, m, frame, now, std::vector<uint8_t>(codes, codes + 4 * m)});
    // Raised while the lock is held: the worker cannot take the job and lower the count before it
    // has been raised.
    ++queued_;
  }
  worker.wake.notify_one();
  return {};
}

// The matching side of one codes datagram: the answer when the query is decided, the error when the
// session ran out of anchors, else nothing.
std::vector<uint8_t> DatagramHandler::matchAnchor(Session& session, IndexStore::Reader& reader,
                                                  const SongCatalogue& catalogue, int m, const uint8_t* codes,
                                                  int64_t frame, double now) {
  // Jobs queued before the session was finished still arrive here and are passed over.
  if (session.finished) return {};
  if (session.answeredSong) {
    const SongRecord* song = catalogue.songById(*session.answeredSong);
    // An answer may get lost on its way, so later anchors bring it again, but no sooner than
    // answerRepeatSeconds after the last one.
    if (!song || now - session.answerSent < settings_.answerRepeatSeconds) return {};
    session.answerSent = now;
    return answerDatagram(session, *song);
  }
  if (session.matcher.anchors() >= settings_.maxAnchorsPerSession) {
    session.finished = true;
    return errorFor(session.token);
  }
  ++counters_.anchors;
  session.matcher.addAnchor(reader, catalogue, m, codes, frame);
  auto decision = session.matcher.decision();
  if (!decision) return {};
  const SongRecord* song = catalogue.songById(decision->songId);
  // The song is not in this catalogue yet. Nothing is recorded, so the next anchor can decide
  // again with a newer catalogue.
  if (!song) return {};
  session.answeredSong = decision->songId;
  session.answerSent = now;
  // An answered session only repeats its answer: its votes go back for other queries to use.
  session.matcher.release();
  ++counters_.answers;
  return answerDatagram(session, *song);
}

// busy is cleared only at the top of the loop, after the reply has gone out, so drain() also waits
// for the sending. The idle signal is given under the lock that drain() waits with, and so cannot
// slip past it.
void DatagramHandler::runWorker(Worker& worker) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(worker.mutex);
      worker.busy = false;
      if (worker.jobs.empty()) worker.idle.notify_all();
      worker.wake.wait(lock, [&] { return worker.stop || !worker.jobs.empty(); });
      if (worker.stop) return;
      job = std::move(worker.jobs.front());
      worker.jobs.pop_front();
      worker.busy = true;
    }
    --queued_;
    worker.reader.refresh();
    // The temporary pointer from catalogue() lives until the call returns, which keeps the
    // catalogue in place during the match. With several workers, send_ is called from several
    // threads and may run in parallel.
    auto reply = matchAnchor(*job.session, worker.reader, *catalogue(), job.m, job.codes.data(), job.frame, job.now);
    if (!reply.empty() && send_) send_(job.session->client, job.session->local, reply);
  }
}

// Waits for one worker after the other until its queue is empty and its last job done. Without
// workers it returns at once.
void DatagramHandler::drain() {
  for (auto& worker : workers_) {
    std::unique_lock lock(worker->mutex);
    worker->idle.wait(lock, [&] { return worker->jobs.empty() && !worker->busy; });
  }
}

void DatagramHandler::onBye(const sockaddr_in& sender, const uint8_t* data, size_t size) {
  if (size != wire::kByeSize) {
    ++counters_.dropped;
    return;
  }
  // A bye gets no reply. An unknown token or one sent from another address is ignored, so only the
  // client itself can close its session.
  auto it = sessions_.find(tokenValue(data + wire::kTokenOffset));
  if (it != sessions_.end() && sameSender(it->second->client, sender)) removeSession(it->first);
}

// The entry in sessions_ goes last, because the other tables are cleared with values read from the
// session. An unknown token is no error.
void DatagramHandler::removeSession(uint64_t token) {
  auto it = sessions_.find(token);
  if (it == sessions_.end()) return;
  Session& session = *it->second;
  auto perAddress = sessionsPerAddress_.find(session.client.sin_addr.s_addr);
  if (perAddress != sessionsPerAddress_.end() && --perAddress->second == 0) sessionsPerAddress_.erase(perAddress);
  sessionByCookie_.erase(cookieKey(session.client, session.cookie.data()));
  idleOrder_.erase(session.idlePlace);
  sessions_.erase(it);
}

// Ends at the first session heard recently enough, since those before it in the list were heard
// later still. The limit on a session's total life is not applied here but in onCodes.
void DatagramHandler::expire(double now) {
  lastExpiry_ = now;
  // The least recently heard sessions are at the back: only the ones that expire are looked at.
  while (!idleOrder_.empty()) {
    auto it = sessions_.find(idleOrder_.back());
    if (it == sessions_.end()) {
      idleOrder_.pop_back();
      continue;
    }
    if (now - it->second->lastHeard <= settings_.sessionIdleSeconds) break;
    removeSession(it->first);
    ++counters_.sessionsExpired;
  }
}

}  // namespace soniqa::service
