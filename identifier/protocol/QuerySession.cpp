/*
 * Speaks the client's side of the UDP exchange. openSession runs the hello and session steps on a
 * socket with a receive time-out; startQuery then makes the same socket non-blocking, so
 * pollAnswer can look for an answer between sends without waiting. The session reply's leading
 * bytes, token included, stay in outgoing_, and sendCodes and closeSession only change the type
 * byte and what follows the token. Failures travel as result codes, and a cancel is noticed after
 * a receive returns.
 */
#include "identifier/protocol/QuerySession.h"

#include "identifier/core/TaskGroup.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace soniqa {

int64_t QuerySession::wallClockSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

QuerySession::QuerySession() : QuerySession(Limits{}) {}

QuerySession::QuerySession(const Limits& limits, Clock clock) : limits_(limits), clock_(std::move(clock)) {}

QuerySession::~QuerySession() { closeSocket(); }

// May be called repeatedly: the descriptor is reset to -1, so it is closed only once.
void QuerySession::closeSocket() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

bool QuerySession::cancelled() const { return cancel_ != nullptr && cancel_->isCancelled(); }

// Drops an earlier socket and session without a bye. The new socket is blocking, whatever
// startQuery did to the previous one.
int QuerySession::openSocket() {
  closeSocket();
  open_ = false;
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) return kResultSocketError;
  // Milliseconds split into seconds and microseconds: 1500 gives 1 s and 500000 us. This bounds
  // one handshake wait, and so also how late a cancel is noticed there.
  timeval timeout{limits_.receiveTimeoutMs / 1000, (limits_.receiveTimeoutMs % 1000) * 1000};
  if (::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) return kResultSocketError;
  return 0;
}

int QuerySession::sendDatagram(const uint8_t* data, size_t size) {
  ssize_t sent = ::sendto(socket_, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&server_),
                          sizeof server_);
  return sent == static_cast<ssize_t>(size) ? 0 : kResultSocketError;
}

// One receive. A datagram longer than the buffer is a socket error when the server sent it; from
// anyone else it is just another stray datagram.
QuerySession::Received QuerySession::receive(uint8_t* buffer, size_t capacity) {
  Received result;
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  ssize_t n;
  do {
    // MSG_TRUNC makes recvfrom return the datagram's full length even when the buffer is shorter,
    // which is how an oversized one is recognised below. A call interrupted by a signal is
    // repeated.
    n = ::recvfrom(socket_, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLength);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) result.timedOut = true;
    else result.rc = kResultSocketError;
    return result;
  }
  result.size = static_cast<size_t>(n);
  // The socket is not connected, so datagrams from other senders arrive too. Address and port are
  // both compared in network byte order.
  result.fromServer = fromLength >= sizeof from && from.sin_family == AF_INET &&
                      from.sin_addr.s_addr == server_.sin_addr.s_addr && from.sin_port == server_.sin_port;
  if (result.fromServer && result.size > capacity) result.rc = kResultSocketError;
  return result;
}

// Each attempt is one send and one receive. A time-out, a stray datagram or an unrecognised reply
// uses up the attempt and the hello is sent again, so the default limits wait about 10 seconds at
// most.
int QuerySession::helloStep(uint8_t* helloReply) {
  const uint8_t hello[wire::kHelloSize] = {wire::kMagic0, wire::kMagic1, wire::kVersion, wire::kHello};
  for (int attempt = 0; attempt < limits_.attempts; ++attempt) {
    if (sendDatagram(hello, sizeof hello) != 0) return kResultSocketError;
    Received got = receive(helloReply, wire::kHelloReplySize);
    if (cancelled()) return kResultCancelled;
    if (got.rc != 0) return got.rc;
    if (got.timedOut || !got.fromServer) continue;
    switch (classifyHelloReply(helloReply, got.size)) {
      case ReplyVerdict::kProceed: return 0;
      case ReplyVerdict::kVersionRejected: return kResultVersionRejected;
      case ReplyVerdict::kRefused: return kResultRefused;
      default: break;
    }
  }
  return kResultNoReply;
}

int QuerySession::sessionStep(const uint8_t* helloReply) {
  uint8_t request[wire::kSessionRequestSize];
  // The request repeats the start of the hello reply, with only the type byte changed.
  std::memcpy(request, helloReply, sizeof request);
  request[3] = wire::kSessionRequest;
  uint8_t reply[wire::kSessionReplySize];
  for (int attempt = 0; attempt < limits_.attempts; ++attempt) {
    if (sendDatagram(request, sizeof request) != 0) return kResultSocketError;
    Received got = receive(reply, sizeof reply);
    if (cancelled()) return kResultCancelled;
    if (got.rc != 0) return got.rc;
    if (got.timedOut || !got.fromServer) continue;
    switch (classifySessionReply(reply, got.size)) {
      case ReplyVerdict::kProceed:
        // Header and token are kept as the prefix of the later datagrams, so this must happen
        // before sendCodes, pollAnswer or closeSession use outgoing_.
        std::memcpy(outgoing_, reply, wire::kTokenEnd);
        nearest_ = reply[wire::kSessionReplyNearestOffset];
        open_ = true;
        return 0;
      case ReplyVerdict::kRefused: return kResultRefused;
      default: break;
    }
  }
  return kResultNoReply;
}

int QuerySession::openSession(in_addr address, uint16_t port, CancelToken* cancel) {
  cancel_ = cancel;
  server_ = sockaddr_in{};
  server_.sin_family = AF_INET;
  server_.sin_addr = address;
  server_.sin_port = htons(port);
  fields_ = {};
  if (int rc = openSocket()) return rc;
  uint8_t helloReply[wire::kHelloReplySize];
  if (int rc = helloStep(helloReply)) return rc;
  return sessionStep(helloReply);
}

int QuerySession::sendCodes(int m, const uint8_t* codes, const double* /*distances*/, int frameIndex) {
  // The range check comes before the copy because m decides how many bytes go into outgoing_.
  if (m < 1 || m > wire::kMaxNearest || socket_ < 0) return kResultSocketError;
  outgoing_[3] = wire::kCodes;
  // Only the low 16 bits are sent, so frame 65537 goes out as 1.
  wire::writeBigEndian16(outgoing_ + wire::kCodesFrameOffset, static_cast<uint32_t>(frameIndex) & 0xFFFF);
  outgoing_[wire::kCodesNearestOffset] = static_cast<uint8_t>(m);
  std::memcpy(outgoing_ + wire::kCodesFirstCodeOffset, codes, 4 * static_cast<size_t>(m));
  // A zero byte follows the last code. With m = 2 the four segments fill 8 bytes and the zero
  // lands 8 bytes after the first code.
  outgoing_[wire::kCodesFirstCodeOffset + 4 * m] = 0;
  return sendDatagram(outgoing_, wire::codesDatagramSize(m));
}

// Checks the time limits first, then reads waiting datagrams until none is left or one ends the
// query. Strays and unrecognised datagrams are skipped without ending the poll.
int QuerySession::pollAnswer() {
  const int64_t now = clock_();
  // The comparison is strict and in whole seconds: with a limit of 60 and a start at 100, the
  // query still runs at 160 and ends at 161.
  if (now > startTime_ + limits_.answerSeconds) return kResultNoAnswer;
  if (!signalSeen && now > startTime_ + limits_.signalSeconds) return kResultNoSignal;
  for (;;) {
    if (cancelled()) return kResultCancelled;
    Received got = receive(incoming_, sizeof incoming_);
    if (got.rc != 0) return got.rc;
    // On the non-blocking socket this means that nothing is waiting, not that time has passed.
    if (got.timedOut) return 0;
    if (!got.fromServer) continue;
    switch (classifyQueryDatagram(incoming_, got.size, outgoing_ + wire::kTokenOffset)) {
      case ReplyVerdict::kAnswer:
        fields_ = parseAnswerDatagram(incoming_, got.size);
        return kResultAnswered;
      case ReplyVerdict::kRefused: return kResultRefused;
      default: break;
    }
  }
}

int QuerySession::closeSession() {
  if (open_) {
    outgoing_[3] = wire::kBye;
    // Returning before open_ is cleared keeps both session and socket, so a second call can send
    // the bye again.
    if (socket_ < 0 || sendDatagram(outgoing_, wire::kByeSize) != 0) return kResultSocketError;
  }
  open_ = false;
  closeSocket();
  return 0;
}

int QuerySession::startQuery() {
  if (!open_ || socket_ < 0) return kResultNoSession;
  // The answer and signal limits count from here, so time spent on the handshake is not charged to
  // the query.
  startTime_ = clock_();
  int flags = ::fcntl(socket_, F_GETFL);
  // From here on receives return at once; otherwise a poll without an answer would hold up the
  // extractor for the receive time-out.
  if (flags < 0 || ::fcntl(socket_, F_SETFL, flags | O_NONBLOCK) != 0) return kResultSocketError;
  return 0;
}

}  // namespace soniqa
