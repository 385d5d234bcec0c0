#include "service/DatagramHandler.h"

#include "identifier/protocol/Datagram.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace soniqa::service {

namespace {

constexpr double kCookieEpochSeconds = 30;
constexpr double kCatalogueCheckSeconds = 2;
constexpr size_t kMaxBudgets = 1 << 16;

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

std::vector<uint8_t> header(uint8_t type, size_t size) {
  std::vector<uint8_t> out(size, 0);
  out[0] = wire::kMagic0;
  out[1] = wire::kMagic1;
  out[2] = wire::kVersion;
  out[3] = type;
  return out;
}

bool sameSender(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Cuts text to at most limit bytes without splitting a UTF-8 sequence.
std::string cutUtf8(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string oneLine(std::string text, const char* fallback, size_t limit) {
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r' || c == '\0'; }, ' ');
  auto first = text.find_first_not_of(' ');
  text = first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(' ') - first + 1);
  if (text.empty()) text = fallback;
  return cutUtf8(text, limit);
}

}  // namespace

struct DatagramHandler::Session {
  sockaddr_in client{};
  uint8_t token[wire::kTokenSize] = {};
  Cookie cookie{};
  double opened = 0;
  double lastHeard = 0;
  double answerSent = -1e9;
  int nearest = 1;
  uint16_t lastFrame = 0;
  int64_t frameBase = 0;  // adds up the wraps of the 16-bit frame index
  bool sawFrame = false;
  std::optional<uint32_t> answeredSong;
  QueryMatcher matcher;

  explicit Session(const MatchSettings& match) : matcher(match) {}

  // The anchor's frame with the wraps of its low 16 bits undone (anchors arrive nearly in order).
  int64_t unwrapFrame(uint16_t frame) {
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

std::string composeAnswerText(const SongRecord& song) {
  // Fields 0 and 1 name the service and the song; field 2 is the title, 3 the artist, 4 the album.
  std::string text = "soniqa\nsong " + std::to_string(song.id) + "\n";
  text += oneLine(song.title, "Unknown title", 200) + "\n";
  text += oneLine(song.artist, "Unknown artist", 160);
  if (!oneLine(song.album, "", 100).empty()) text += "\n" + oneLine(song.album, "", 100);
  return cutUtf8(text, wire::kMaxAnswerText);
}

DatagramHandler::DatagramHandler(IndexStore& store, const ServerSettings& settings, std::string secret)
    : store_(store), settings_(settings), secret_(std::move(secret)), reader_(store) {
  if (secret_.size() < 16) {
    secret_.resize(32);
    fillRandom(reinterpret_cast<uint8_t*>(secret_.data()), secret_.size());
  }
  settings_.nearest = std::clamp(settings_.nearest, 1, wire::kMaxNearest);
  refreshCatalogue(0);
}

DatagramHandler::~DatagramHandler() = default;

void DatagramHandler::refreshCatalogue(double now) {
  if (now - catalogueChecked_ < kCatalogueCheckSeconds) return;
  catalogueChecked_ = now;
  uint64_t generation = store_.generation();
  if (generation == catalogueGeneration_ && catalogue_.size() > 0) return;
  catalogueGeneration_ = generation;
  catalogue_ = SongCatalogue(store_.songs());
}

bool DatagramHandler::allow(const sockaddr_in& sender, double now) {
  auto it = budgets_.find(sender.sin_addr.s_addr);
  if (it == budgets_.end()) {
    if (budgets_.size() >= kMaxBudgets) expire(now);
    if (budgets_.size() >= kMaxBudgets) return false;
    it = budgets_.emplace(sender.sin_addr.s_addr, Budget{settings_.datagramBurst, now}).first;
  }
  Budget& b = it->second;
  b.tokens = std::min(settings_.datagramBurst, b.tokens + (now - b.updated) * settings_.datagramsPerSecond);
  b.updated = now;
  if (b.tokens < 1) return false;
  b.tokens -= 1;
  return true;
}

DatagramHandler::Cookie DatagramHandler::cookieFor(const sockaddr_in& sender, uint64_t epoch) const {
  uint8_t message[14];
  std::memcpy(message, &sender.sin_addr.s_addr, 4);
  std::memcpy(message + 4, &sender.sin_port, 2);
  std::memcpy(message + 6, &epoch, 8);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()), message, sizeof message, digest, &length);
  Cookie cookie;
  std::copy_n(digest, cookie.size(), cookie.begin());
  return cookie;
}

std::vector<uint8_t> DatagramHandler::handle(const sockaddr_in& sender, const uint8_t* data, size_t size, double now) {
  ++counters_.received;
  if (!allow(sender, now)) {
    ++counters_.throttled;
    return {};
  }
  if (now - lastExpiry_ >= 1) expire(now);
  if (size < wire::kHeaderSize || !wire::hasMagic(data, size)) {
    ++counters_.dropped;
    return {};
  }
  if (data[3] == wire::kHello) return onHello(sender, data, size, now);
  if (data[2] != wire::kVersion) {
    ++counters_.dropped;
    return {};
  }
  switch (data[3]) {
    case wire::kSessionRequest: return onSessionRequest(sender, data, size, now);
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
  if (data[2] < settings_.minimumVersion) return header(wire::kVersionRejected, wire::kHeaderSize);
  if (sessions_.size() >= settings_.maxSessions) {
    ++counters_.sessionsRefused;
    return header(wire::kRefused, wire::kHeaderSize);
  }
  refreshCatalogue(now);
  auto reply = header(wire::kHelloReply, wire::kHelloReplySize);
  Cookie cookie = cookieFor(sender, static_cast<uint64_t>(now / kCookieEpochSeconds));
  std::copy(cookie.begin(), cookie.end(), reply.begin() + wire::kTokenOffset);
  return reply;
}

std::vector<uint8_t> DatagramHandler::onSessionRequest(const sockaddr_in& sender, const uint8_t* data, size_t size,
                                                       double now) {
  if (size != wire::kSessionRequestSize) {
    ++counters_.dropped;
    return {};
  }
  Cookie cookie;
  std::copy_n(data + wire::kTokenOffset, cookie.size(), cookie.begin());
  const uint64_t epoch = static_cast<uint64_t>(now / kCookieEpochSeconds);
  if (cookie != cookieFor(sender, epoch) && (epoch == 0 || cookie != cookieFor(sender, epoch - 1))) {
    ++counters_.dropped;
    return {};
  }
  auto reply = header(wire::kSessionReply, wire::kSessionReplySize);
  // A repeated request (our reply got lost) gets the session it already opened.
  for (const auto& [token, session] : sessions_) {
    if (sameSender(session->client, sender) && session->cookie == cookie) {
      std::copy_n(session->token, wire::kTokenSize, reply.begin() + wire::kTokenOffset);
      reply[wire::kSessionReplyNearestOffset] = static_cast<uint8_t>(session->nearest);
      return reply;
    }
  }
  size_t& perAddress = sessionsPerAddress_[sender.sin_addr.s_addr];
  if (sessions_.size() >= settings_.maxSessions || perAddress >= settings_.maxSessionsPerAddress) {
    if (perAddress == 0) sessionsPerAddress_.erase(sender.sin_addr.s_addr);
    ++counters_.sessionsRefused;
    return header(wire::kRefused, wire::kHeaderSize);
  }
  auto session = std::make_unique<Session>(settings_.match.scaledFor(catalogue_.hours()));
  session->client = sender;
  session->cookie = cookie;
  session->opened = session->lastHeard = now;
  session->nearest = settings_.nearest;
  uint64_t token = 0;
  do {
    fillRandom(session->token, wire::kTokenSize);
    token = tokenValue(session->token);
  } while (sessions_.count(token) > 0);
  std::copy_n(session->token, wire::kTokenSize, reply.begin() + wire::kTokenOffset);
  reply[wire::kSessionReplyNearestOffset] = static_cast<uint8_t>(session->nearest);
  sessions_.emplace(token, std::move(session));
  ++perAddress;
  ++counters_.sessionsOpened;
  return reply;
}

DatagramHandler::Session* DatagramHandler::findSession(const sockaddr_in& sender, const uint8_t* data) {
  auto it = sessions_.find(tokenValue(data + wire::kTokenOffset));
  if (it == sessions_.end() || !sameSender(it->second->client, sender)) return nullptr;
  return it->second.get();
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
  if (size < wire::codesDatagramSize(1)) {
    ++counters_.dropped;
    return {};
  }
  const int m = data[wire::kCodesNearestOffset];
  if (m < 1 || size != wire::codesDatagramSize(m)) {
    ++counters_.dropped;
    return {};
  }
  Session* session = findSession(sender, data);
  if (!session) {
    // A session that expired or a restarted server: tell the client to stop rather than wait.
    if (sessions_.count(tokenValue(data + wire::kTokenOffset)) > 0) {
      ++counters_.dropped;
      return {};
    }
    auto reply = header(wire::kError, wire::kTokenEnd);
    std::copy_n(data + wire::kTokenOffset, wire::kTokenSize, reply.begin() + wire::kTokenOffset);
    return reply;
  }
  if (m != session->nearest) {
    ++counters_.dropped;
    return {};
  }
  session->lastHeard = now;
  if (session->answeredSong) {
    const SongRecord* song = catalogue_.songById(*session->answeredSong);
    if (!song || now - session->answerSent < settings_.answerRepeatSeconds) return {};
    session->answerSent = now;
    return answerDatagram(*session, *song);
  }
  if (session->matcher.anchors() >= settings_.maxAnchorsPerSession) {
    auto reply = header(wire::kError, wire::kTokenEnd);
    std::copy_n(session->token, wire::kTokenSize, reply.begin() + wire::kTokenOffset);
    removeSession(tokenValue(session->token));
    return reply;
  }
  ++counters_.anchors;
  const int64_t frame = session->unwrapFrame(wire::readBigEndian16(data + wire::kCodesFrameOffset));
  reader_.refresh();
  session->matcher.addAnchor(reader_, catalogue_, m, data + wire::kCodesFirstCodeOffset, frame);
  auto decision = session->matcher.decision();
  if (!decision) return {};
  const SongRecord* song = catalogue_.songById(decision->songId);
  if (!song) return {};
  session->answeredSong = decision->songId;
  session->answerSent = now;
  ++counters_.answers;
  return answerDatagram(*session, *song);
}

void DatagramHandler::onBye(const sockaddr_in& sender, const uint8_t* data, size_t size) {
  if (size != wire::kByeSize) {
    ++counters_.dropped;
    return;
  }
  if (Session* session = findSession(sender, data)) removeSession(tokenValue(session->token));
}

void DatagramHandler::removeSession(uint64_t token) {
  auto it = sessions_.find(token);
  if (it == sessions_.end()) return;
  auto perAddress = sessionsPerAddress_.find(it->second->client.sin_addr.s_addr);
  if (perAddress != sessionsPerAddress_.end() && --perAddress->second == 0) sessionsPerAddress_.erase(perAddress);
  sessions_.erase(it);
}

void DatagramHandler::expire(double now) {
  lastExpiry_ = now;
  std::vector<uint64_t> stale;
  for (const auto& [token, session] : sessions_) {
    if (now - session->lastHeard > settings_.sessionIdleSeconds || now - session->opened > settings_.sessionLifeSeconds)
      stale.push_back(token);
  }
  for (uint64_t token : stale) removeSession(token);
  counters_.sessionsExpired += stale.size();
  // A budget that has refilled completely is the same as none.
  const double refill = settings_.datagramBurst / std::max(settings_.datagramsPerSecond, 1e-9);
  std::erase_if(budgets_, [&](const auto& entry) { return now - entry.second.updated > refill; });
}

}  // namespace soniqa::service
