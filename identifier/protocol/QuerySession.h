// One exchange with the identification server over UDP: the hello and session handshake, a codes
// datagram for every fingerprint anchor while the answer is awaited, and the closing bye. The identify
// task keeps one on its stack per identification.
#pragma once

#include "identifier/protocol/Datagram.h"

#include <netinet/in.h>

#include <cstdint>
#include <functional>

namespace soniqa {

class AudioSource;
class CancelToken;

class QuerySession {
 public:
  // The exchange's retries and time limits. Tests shorten them; the program uses the defaults.
  struct Limits {
    int attempts = 10;            // per handshake step
    int receiveTimeoutMs = 1000;  // one attempt's wait for a reply
    int answerSeconds = 60;       // the query gives up after this long without an answer
    int signalSeconds = 4;        // ... or after this long without a sample above the threshold
  };
  // Wall-clock time in whole seconds; the query's limits are measured with it.
  using Clock = std::function<int64_t()>;
  static int64_t wallClockSeconds();

  QuerySession();
  explicit QuerySession(const Limits& limits, Clock clock = wallClockSeconds);
  // Closes the socket without a bye (call closeSession first to say goodbye).
  ~QuerySession();
  QuerySession(const QuerySession&) = delete;
  QuerySession& operator=(const QuerySession&) = delete;

  // Handshake with the server at address:port. Returns 0 with the session open, or -3, -4, -5, -6, -7.
  // cancel may be null.
  int openSession(in_addr address, uint16_t port, CancelToken* cancel);
  // Runs the fingerprint extractor on source, sending every anchor and polling for the answer before
  // each hop. Returns -10 with fields() filled, another ResultCode, -1 from the extractor, or 0 when the
  // source closed.
  int runQuery(AudioSource& source);
  // The extractor's sink: sends one codes datagram (m codes per segment, four segments). 0 or -4.
  int sendCodes(int m, const uint8_t* codes, const double* distances, int frameIndex);
  // The extractor's poll: 0 to go on, or the ResultCode that ends the query.
  int pollAnswer();
  // Sends bye when the session is open, then closes the socket. 0, or -4 when bye could not be sent
  // (the session then stays open so that a second call retries).
  int closeSession();
  // Closes the socket whatever state the session is in.
  void closeSocket();

  bool isOpen() const { return open_; }
  // Code indices per segment the server asked for (byte 10 of its session reply).
  int nearest() const { return nearest_; }
  const AnswerFields& fields() const { return fields_; }
  // Set by the extractor once a sample above the signal threshold arrived.
  bool signalSeen = false;

 private:
  struct Received {
    int rc = 0;          // 0, or a ResultCode
    size_t size = 0;     // bytes of the datagram (its full length, even when longer than the buffer)
    bool timedOut = false;
    bool fromServer = false;
  };
  Received receive(uint8_t* buffer, size_t capacity);
  int sendDatagram(const uint8_t* data, size_t size);
  bool cancelled() const;
  int openSocket();
  int helloStep(uint8_t* helloReply);
  int sessionStep(const uint8_t* helloReply);
  // runQuery's first steps: checks the session, notes the start time, stops receives from blocking.
  int startQuery();

  Limits limits_;
  Clock clock_;
  int socket_ = -1;
  sockaddr_in server_{};
  CancelToken* cancel_ = nullptr;
  // The client's datagrams. Long enough for any m the server may ask for (255 codes per segment), so
  // a large m is honoured rather than overrunning the buffer.
  uint8_t outgoing_[wire::kMaxCodesDatagramSize] = {};
  uint8_t incoming_[wire::kQueryReceiveSize] = {};
  bool open_ = false;
  int nearest_ = 0;
  int64_t startTime_ = 0;
  AnswerFields fields_;
};

}  // namespace soniqa
