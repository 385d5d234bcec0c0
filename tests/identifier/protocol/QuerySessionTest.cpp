// The query session against scripted UDP peers on loopback: the retries, steps and datagram layouts
// that the real service never shows (silence, strays, oversized and foreign replies).
#include "identifier/protocol/QuerySession.h"

#include "LoopbackPeers.h"
#include "identifier/capture/AudioSource.h"
#include "identifier/core/TaskGroup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace soniqa {
namespace {

using testpeers::Datagram;
using testpeers::UdpPeer;

// Bytes 4 to 9 are the part the client must send back in its session request.
const std::vector<uint8_t> kHelloReply = {0x53, 0x51, 1, 0x81, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
// The six bytes from 0xB1 on return in the session's later datagrams; the first two are the token
// an answer must carry. Byte 10 is the value nearest() reports, here 2.
const std::vector<uint8_t> kSessionReply = {0x53, 0x51, 1, 0x82, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 2, 0, 0, 0, 0, 0};

// The text's length goes into bytes 10 and 11, high byte first. A text of 27 bytes gives 0 and 27
// there and a datagram of 39 bytes.
std::vector<uint8_t> answer(uint8_t token0, uint8_t token1, const std::string& text, uint8_t version = 1) {
  std::vector<uint8_t> d = {0x53, 0x51, version, 0x91, token0, token1, 0, 0, 0, 0,
                            static_cast<uint8_t>(text.size() >> 8), static_cast<uint8_t>(text.size())};
  d.insert(d.end(), text.begin(), text.end());
  return d;
}

uint8_t typeOf(const Datagram& d) { return d.bytes.size() >= 4 ? d.bytes[3] : 0; }

// Answers hello and the session request like a well-behaved server; queries go to onCodes.
UdpPeer::Script handshakeThen(std::function<void(UdpPeer&, const Datagram&)> onCodes = {}) {
  // The lambda keeps its own copy of onCodes because it runs on the peer's thread after this
  // function has returned. With an empty onCodes, code datagrams are recorded but get no reply.
  return [onCodes](UdpPeer& peer, const Datagram& d) {
    if (typeOf(d) == 0x01) peer.reply(d, kHelloReply);
    else if (typeOf(d) == 0x02) peer.reply(d, kSessionReply);
    else if (typeOf(d) == 0x11 && onCodes) onCodes(peer, d);
  };
}

QuerySession::Limits quickLimits() {
  QuerySession::Limits limits;
  limits.receiveTimeoutMs = 30;
  return limits;
}

// Sound for the extractor: decaying noise bursts every 0.3 s (onsets), or silence. Endless.
class TestSignal : public AudioSource {
 public:
  explicit TestSignal(bool bursts) : bursts_(bursts) {
    sampleRate = 44100.0;
    isOpen = true;
  }
  int read(int count, float* out) override {
    for (int i = 0; i < count; ++i, ++position_) {
      // The loop header still advances position_ on this path, so silence moves the clock just as
      // bursts do.
      if (!bursts_) {
        out[i] = 0;
        continue;
      }
      // 13230 samples are 0.3 s at 44100 Hz. The factor is 1 at phase 0, about 0.37 after 2000
      // samples and about 0.001 at the end, so the next burst starts out of near silence.
      long phase = position_ % 13230;
      out[i] = static_cast<float>(noise_(random_) * std::exp(-phase / 2000.0));
    }
    return 0;
  }
  double seconds() const { return position_ / 44100.0; }

 private:
  bool bursts_;
  long long position_ = 0;
  std::mt19937 random_{7};
  std::uniform_real_distribution<double> noise_{-0.8, 0.8};
};

// The query's clock counts the audio read, so the minute-long limits pass in a moment.
QuerySession::Clock audioClock(const TestSignal& signal) {
  // The signal is captured by reference and must outlive the use of this clock. The cast drops the
  // fraction: 5.9 s of audio read as 5.
  return [&signal] { return static_cast<int64_t>(signal.seconds()); };
}

TEST(OpenSession, SilentServerGivesUpAfterTenHellos) {
  UdpPeer peer(nullptr);
  QuerySession session(quickLimits());
  EXPECT_EQ(session.openSession(testpeers::loopback(), peer.port(), nullptr), kResultNoReply);
  EXPECT_EQ(peer.countOfType(0x01), 10u);
  EXPECT_FALSE(session.isOpen());
  for (const auto& d : peer.received()) EXPECT_EQ(d.bytes, (std::vector<uint8_t>{0x53, 0x51, 1, 0x01}));
}

TEST(OpenSession, ServerThatOnlyAnswersHelloGetsTenSessionRequests) {
  UdpPeer peer([](UdpPeer& p, const Datagram& d) {
    if (typeOf(d) == 0x01) p.reply(d, kHelloReply);
    // A version rejection is only heard in the hello step.
    if (typeOf(d) == 0x02) p.reply(d, {0x53, 0x51, 1, 0xC1});
  });
  QuerySession session(quickLimits());
  EXPECT_EQ(session.openSession(testpeers::loopback(), peer.port(), nullptr), kResultNoReply);
  EXPECT_EQ(peer.countOfType(0x02), 10u);
  // The session request is the hello reply with its type byte changed, so 0xA1 to 0xA6 go back
  // unaltered.
  std::vector<uint8_t> request = kHelloReply;
  request[3] = 0x02;
  for (const auto& d : peer.received())
    if (typeOf(d) == 0x02) EXPECT_EQ(d.bytes, request);
}

TEST(OpenSession, RejectionsEndTheHandshakeAtOnce) {
  struct Case {
    std::vector<uint8_t> helloAnswer;
    int expected;
  };
  const Case cases[] = {
      {{0x53, 0x51, 1, 0xC1}, kResultVersionRejected},
      {{0x53, 0x51, 1, 0xC2}, kResultRefused},
      {{0x53, 0x51, 1, 0xD1}, kResultRefused},
      // Longer than the hello step's 10-byte buffer, from the server: a socket error.
      {std::vector<uint8_t>{0x53, 0x51, 1, 0x81, 1, 2, 3, 4, 5, 6, 7, 8}, kResultSocketError},
  };
  for (const Case& c : cases) {
    UdpPeer peer([&c](UdpPeer& p, const Datagram& d) { p.reply(d, c.helloAnswer); });
    QuerySession session(quickLimits());
    EXPECT_EQ(session.openSession(testpeers::loopback(), peer.port(), nullptr), c.expected);
    EXPECT_EQ(peer.countOfType(0x01), 1u);
  }
}

TEST(OpenSession, StrayDatagramsFromAnotherPortAreIgnored) {
  // In both steps the stranger's datagrams go out before the server's own reply. Accepting one
  // would show: as an error result, as 9s in the session request, or as 77 from nearest().
  UdpPeer peer([](UdpPeer& p, const Datagram& d) {
    if (typeOf(d) == 0x01) {
      p.replyFromStranger(d, {0x53, 0x51, 1, 0xC1});  // would be "program too old"
      p.replyFromStranger(d, {0x53, 0x51, 1, 0x81, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9});  // oversized
      p.reply(d, kHelloReply);
    } else if (typeOf(d) == 0x02) {
      p.replyFromStranger(d, {0x53, 0x51, 1, 0x82, 9, 9, 9, 9, 9, 9, 77, 0, 0, 0, 0, 0});
      p.reply(d, kSessionReply);
    }
  });
  QuerySession session(quickLimits());
  ASSERT_EQ(session.openSession(testpeers::loopback(), peer.port(), nullptr), 0);
  EXPECT_TRUE(session.isOpen());
  EXPECT_EQ(session.nearest(), 2);
  for (const auto& d : peer.received())
    if (typeOf(d) == 0x02) EXPECT_EQ(d.bytes[4], 0xA1);  // the server's hello reply, not the stranger's
}

TEST(OpenSession, CancellationIsSeenAfterTheReceive) {
  UdpPeer peer(nullptr);
  CancelToken token;
  // The token is cancelled before the handshake starts, yet one hello is still sent, as the count
  // below expects.
  token.cancel();
  QuerySession session(quickLimits());
  EXPECT_EQ(session.openSession(testpeers::loopback(), peer.port(), &token), kResultCancelled);
  EXPECT_EQ(peer.countOfType(0x01), 1u);
}

TEST(QueryDatagrams, CodesAndByeCarryTheSessionBytes) {
  UdpPeer peer(handshakeThen());
  QuerySession session(quickLimits());
  ASSERT_EQ(session.openSession(testpeers::loopback(), peer.port(), nullptr), 0);

  // Frame 70000 wraps to its low 16 bits; m = 200 (more than the 548-byte buffer held) still fits.
  struct Case {
    int m;
    int frame;
    uint8_t high, low;
  };
  // 70000 - 65536 = 4464, which is 0x1170; 65535 is the largest value that does not wrap; 258 is
  // 0x0102 and shows that the high byte comes first.
  for (const Case& c : {Case{2, 70000, 0x11, 0x70}, Case{1, 65535, 0xFF, 0xFF}, Case{200, 258, 0x01, 0x02}}) {
    std::vector<uint8_t> codes(4 * c.m);
    for (size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<uint8_t>(i * 7);
    std::vector<double> distances(4 * c.m, 1.0);
    ASSERT_EQ(session.sendCodes(c.m, codes.data(), distances.data(), c.frame), 0);
  }
  ASSERT_EQ(session.closeSession(), 0);
  EXPECT_EQ(session.closeSession(), 0);  // closed: nothing more is sent
  ::usleep(100000);

  std::vector<Datagram> codes, byes;
  for (const auto& d : peer.received()) {
    if (typeOf(d) == 0x11) codes.push_back(d);
    if (typeOf(d) == 0x03) byes.push_back(d);
  }
  ASSERT_EQ(codes.size(), 3u);
  const std::vector<uint8_t> prefix = {0x53, 0x51, 1, 0x11, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6};
  const int ms[] = {2, 1, 200};
  const uint8_t frames[][2] = {{0x11, 0x70}, {0xFF, 0xFF}, {0x01, 0x02}};
  for (size_t k = 0; k < codes.size(); ++k) {
    const auto& b = codes[k].bytes;
    // Ten leading bytes, two for the frame, one for m, 4 * m codes and a closing 0 make 14 + 4 *
    // m: 814 bytes for m = 200. The distances passed to sendCodes have no place in it.
    ASSERT_EQ(b.size(), 14u + 4 * ms[k]);
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), b.begin()));
    EXPECT_EQ(b[10], frames[k][0]);
    EXPECT_EQ(b[11], frames[k][1]);
    EXPECT_EQ(b[12], ms[k]);
    // The last code sits just before the closing 0. For m = 200 that is byte 812, holding 799 * 7
    // = 5593 cut to its low 8 bits, 217.
    EXPECT_EQ(b[13 + 4 * ms[k] - 1], static_cast<uint8_t>((4 * ms[k] - 1) * 7));
    EXPECT_EQ(b.back(), 0);
  }
  ASSERT_EQ(byes.size(), 1u);
  EXPECT_EQ(byes[0].bytes, (std::vector<uint8_t>{0x53, 0x51, 1, 0x03, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6}));
}

TEST(RunQuery, NeedsAnOpenSession) {
  TestSignal signal(true);
  QuerySession session(quickLimits());
  EXPECT_EQ(session.runQuery(signal), kResultNoSession);
}

TEST(RunQuery, TakesOnlyTheServersAnswerWithTheRightToken) {
  // Each codes datagram sets off all five replies: four the session must pass over, for their
  // sender, token, version and type, and then the right one.
  UdpPeer peer(handshakeThen([](UdpPeer& p, const Datagram& d) {
    p.replyFromStranger(d, answer(0xB1, 0xB2, "s\nx\nStranger\nStranger"));
    p.reply(d, answer(0xC1, 0xB2, "s\nx\nOther session\nOther"));
    p.reply(d, answer(0xB1, 0xB2, "s\nx\nOld version\nOld", 2));
    p.reply(d, {0x53, 0x51, 1, 0x92, 0xB1, 0xB2, 0, 0, 0, 0, 0, 0});
    p.reply(d, answer(0xB1, 0xB2, "soniqa\n\nsong 1\nTitle\nArtist"));
  }));
  TestSignal signal(true);
  QuerySession session(quickLimits(), audioClock(signal));
  ASSERT_EQ(session.openSession(testpeers::loopback(), peer.port(), nullptr), 0);
  EXPECT_EQ(session.runQuery(signal), kResultAnswered);
  // The empty second line takes up no field, so "song 1" moves up to field 1 and the title is
  // field 2.
  EXPECT_EQ(session.fields()[2], "Title");
  EXPECT_EQ(session.fields()[3], "Artist");
  EXPECT_TRUE(session.signalSeen);
}

TEST(RunQuery, ErrorFromTheServerAndOversizedDatagramsEndTheQuery) {
  struct Case {
    std::vector<uint8_t> reply;
    int expected;
  };
  // The error carries the session's token 0xB1 0xB2, without which the query step would ignore it.
  // The 600 bytes are more than the 548 of a full answer datagram.
  const Case cases[] = {
      {{0x53, 0x51, 1, 0xD1, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6}, kResultRefused},
      {std::vector<uint8_t>(600, 0x53), kResultSocketError},
  };
  for (const Case& c : cases) {
    UdpPeer peer(handshakeThen([&c](UdpPeer& p, const Datagram& d) { p.reply(d, c.reply); }));
    TestSignal signal(true);
    QuerySession session(quickLimits(), audioClock(signal));
    ASSERT_EQ(session.openSession(testpeers::loopback(), peer.port(), nullptr), 0);
    EXPECT_EQ(session.runQuery(signal), c.expected);
  }
}

TEST(RunQuery, SilenceEndsWithNoSignalAfterFourToFiveSeconds) {
  UdpPeer peer(handshakeThen());
  TestSignal silence(false);
  QuerySession session(quickLimits(), audioClock(silence));
  ASSERT_EQ(session.openSession(testpeers::loopback(), peer.port(), nullptr), 0);
  EXPECT_EQ(session.runQuery(silence), kResultNoSignal);
  EXPECT_FALSE(session.signalSeen);
  // The audio clock starts at 0 and counts whole seconds, so it first reads 5 after 5.0 s of
  // sound. A whole-second clock started in mid-second would be five ticks ahead sooner, after 4 to
  // 5 s.
  EXPECT_GE(silence.seconds(), 5.0);
  EXPECT_LT(silence.seconds(), 6.0);
}

TEST(RunQuery, SignalWithoutAnswerEndsAfterSixtyToSixtyOneSeconds) {
  UdpPeer peer(handshakeThen());
  TestSignal signal(true);
  QuerySession session(quickLimits(), audioClock(signal));
  ASSERT_EQ(session.openSession(testpeers::loopback(), peer.port(), nullptr), 0);
  EXPECT_EQ(session.runQuery(signal), kResultNoAnswer);
  // By the same count the clock first reads 61 at 61.0 s; the upper bound leaves less than a
  // second for audio read past that.
  EXPECT_GE(signal.seconds(), 61.0);
  EXPECT_LT(signal.seconds(), 62.0);
  ::usleep(100000);
  EXPECT_GT(peer.countOfType(0x11), 50u);  // codes kept going out all the while
}

}  // namespace
}  // namespace soniqa
