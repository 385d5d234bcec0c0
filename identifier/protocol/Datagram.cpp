/*
 * Reads what the server sends: it judges whether a datagram fits the current step and cuts an
 * answer's text into fields. The functions keep no state and check the size before they touch the
 * bytes it covers. Handshake replies are matched by magic and type, query datagrams also by
 * version and token.
 */
#include "identifier/protocol/Datagram.h"

#include <algorithm>

namespace soniqa {

AnswerFields splitAnswerText(const char* text, size_t length) {
  AnswerFields fields;
  size_t field = 0;
  size_t pos = 0;
  while (field < fields.size()) {
    while (pos < length && text[pos] == '\n') ++pos;  // a run of line feeds is one separator
    if (pos >= length) break;
    size_t end = pos;
    while (end < length && text[end] != '\n') ++end;
    // The text "A\n\nB" gives A and B in fields 0 and 1 and leaves the other six empty, so an
    // empty field in the text moves the later ones forward.
    fields[field++].assign(text + pos, end - pos);
    pos = end;
  }
  return fields;
}

AnswerFields parseAnswerDatagram(const uint8_t* datagram, size_t size) {
  if (size < wire::kAnswerMinSize) return {};
  size_t length = wire::readBigEndian16(datagram + wire::kAnswerLengthOffset);
  length = std::min(length, wire::kMaxAnswerText);
  // A length field that runs past the datagram would read stale bytes; the text ends where it did.
  length = std::min(length, size - wire::kAnswerTextOffset);
  // The size check at the top keeps the subtraction from wrapping. A 20-byte datagram that claims
  // 600 bytes is cut to 535, then to the 8 that arrived.
  return splitAnswerText(reinterpret_cast<const char*>(datagram + wire::kAnswerTextOffset), length);
}

ReplyVerdict classifyHelloReply(const uint8_t* datagram, size_t size) {
  // The version byte is not compared, so a rejection is understood whichever version it carries.
  if (size < wire::kHeaderSize || !wire::hasMagic(datagram, size)) return ReplyVerdict::kIgnore;
  switch (datagram[3]) {
    case wire::kHelloReply:
      return size >= wire::kHelloReplySize ? ReplyVerdict::kProceed : ReplyVerdict::kIgnore;
    case wire::kVersionRejected:
      return ReplyVerdict::kVersionRejected;
    case wire::kRefused:
    case wire::kError:
      return ReplyVerdict::kRefused;
    default:
      return ReplyVerdict::kIgnore;
  }
}

ReplyVerdict classifySessionReply(const uint8_t* datagram, size_t size) {
  if (size < wire::kHeaderSize || !wire::hasMagic(datagram, size)) return ReplyVerdict::kIgnore;
  switch (datagram[3]) {
    case wire::kSessionReply:
      return size >= wire::kSessionReplySize ? ReplyVerdict::kProceed : ReplyVerdict::kIgnore;
    case wire::kRefused:
    case wire::kError:
      return ReplyVerdict::kRefused;
    default:
      return ReplyVerdict::kIgnore;  // a late version rejection included
  }
}

ReplyVerdict classifyQueryDatagram(const uint8_t* datagram, size_t size, const uint8_t* token) {
  // Bytes 4 and 5 are read next, so the header alone is not enough.
  if (!wire::hasHeader(datagram, size) || size < wire::kTokenOffset + 2) return ReplyVerdict::kIgnore;
  if (datagram[4] != token[0] || datagram[5] != token[1]) return ReplyVerdict::kIgnore;
  // An answer too short to hold its length field falls through and is ignored.
  if (datagram[3] == wire::kAnswer && size >= wire::kAnswerMinSize) return ReplyVerdict::kAnswer;
  if (datagram[3] == wire::kError) return ReplyVerdict::kRefused;
  return ReplyVerdict::kIgnore;
}

}  // namespace soniqa
