// The datagrams Soniqa and the identification server exchange over UDP. Every datagram, either way,
// starts with the magic "SQ", the protocol version and a message type; the server's replies carry the
// opaque token bytes 4..9 that the client echoes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace soniqa {

// Outcomes of the query exchange, as the controller turns them into status texts. 0 means success
// (or, for runQuery, that the capture source closed).
enum ResultCode : int {
  kResultSourceRate = -1,      // passed on from the extractor: source not at 44100 Hz
  kResultNoSession = -2,       // runQuery without an open session
  kResultCancelled = -3,       // the task's CancelToken was raised
  kResultSocketError = -4,     // creating, configuring, sending or receiving failed
  kResultNoReply = -5,         // no acceptable reply after all attempts
  kResultRefused = -6,         // the server refused (0xC2) or gave up on us (0xD1)
  kResultVersionRejected = -7, // the server no longer serves this program version
  kResultNoAnswer = -8,        // no answer within the query's time limit
  kResultNoSignal = -9,        // nothing above the signal threshold at the start of the query
  kResultAnswered = -10,       // an answer arrived
};

namespace wire {

constexpr uint8_t kMagic0 = 0x53;  // 'S'
constexpr uint8_t kMagic1 = 0x51;  // 'Q'
constexpr uint8_t kVersion = 1;
constexpr uint16_t kDefaultServerPort = 5747;

enum Type : uint8_t {
  kHello = 0x01,
  kSessionRequest = 0x02,
  kBye = 0x03,
  kCodes = 0x11,
  kHelloReply = 0x81,
  kSessionReply = 0x82,
  kAnswer = 0x91,
  kVersionRejected = 0xC1,
  kRefused = 0xC2,
  kError = 0xD1,
};

constexpr size_t kHeaderSize = 4;
constexpr size_t kTokenOffset = 4;
constexpr size_t kTokenSize = 6;
constexpr size_t kTokenEnd = kTokenOffset + kTokenSize;  // 10: header and token
constexpr size_t kHelloSize = 4;
constexpr size_t kHelloReplySize = 10;
constexpr size_t kSessionRequestSize = 10;
constexpr size_t kSessionReplySize = 16;
constexpr size_t kByeSize = 10;
constexpr size_t kSessionReplyNearestOffset = 10;
constexpr size_t kCodesFrameOffset = 10;
constexpr size_t kCodesNearestOffset = 12;
constexpr size_t kCodesFirstCodeOffset = 13;
constexpr size_t kAnswerLengthOffset = 10;
constexpr size_t kAnswerTextOffset = 12;
constexpr size_t kAnswerMinSize = 12;
// What the client receives at most during the query, and so the longest answer text it reads.
constexpr size_t kQueryReceiveSize = 548;
constexpr size_t kMaxAnswerText = kQueryReceiveSize - 13;  // 535
constexpr size_t kAnswerFieldCount = 8;
// The nearest-code count is one byte on the wire.
constexpr int kMaxNearest = 255;

constexpr size_t codesDatagramSize(int nearest) { return 14 + 4 * static_cast<size_t>(nearest); }
constexpr size_t kMaxCodesDatagramSize = codesDatagramSize(kMaxNearest);

inline bool hasMagic(const uint8_t* data, size_t size) {
  return size >= 2 && data[0] == kMagic0 && data[1] == kMagic1;
}
inline bool hasHeader(const uint8_t* data, size_t size) {
  return size >= kHeaderSize && hasMagic(data, size) && data[2] == kVersion;
}
inline uint16_t readBigEndian16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline void writeBigEndian16(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
}

}  // namespace wire

// The answer text's line-feed-separated fields; field 2 is the title and field 3 the artist.
using AnswerFields = std::array<std::string, wire::kAnswerFieldCount>;

// Splits an answer text at line feeds into at most eight fields. Runs of line feeds count as one
// separator (no field is ever empty unless absent); text after the eighth field is ignored.
AnswerFields splitAnswerText(const char* text, size_t length);

// Reads the fields of an answer datagram (type 0x91, at least 12 bytes): the text length of bytes
// 10..11 is limited to 535 and to the bytes that actually arrived.
AnswerFields parseAnswerDatagram(const uint8_t* datagram, size_t size);

// How the client treats a datagram from the server in each step.
enum class ReplyVerdict {
  kIgnore,           // not for this step: the attempt ends (handshake) or it is skipped (query)
  kProceed,          // hello reply or session reply: go on
  kVersionRejected,  // -7
  kRefused,          // -6
  kAnswer,           // -10
};
ReplyVerdict classifyHelloReply(const uint8_t* datagram, size_t size);
ReplyVerdict classifySessionReply(const uint8_t* datagram, size_t size);
// token is the session's first token bytes (outgoing bytes 4 and 5 are compared).
ReplyVerdict classifyQueryDatagram(const uint8_t* datagram, size_t size, const uint8_t* token);

}  // namespace soniqa
