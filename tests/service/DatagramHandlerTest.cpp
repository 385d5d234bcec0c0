// The server's handling of datagrams, each treated as hostile: what is dropped, what is refused, what
// opens and ends a session, and how budgets and expiry keep one client from starving the others.
#include "service/DatagramHandler.h"

#include "identifier/protocol/Datagram.h"
#include "CountingStore.h"
#include "TempDir.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace soniqa::service {
namespace {

using Bytes = std::vector<uint8_t>;

sockaddr_in address(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, ip, &a.sin_addr);
  a.sin_port = htons(port);
  return a;
}

const Bytes kHello = {0x53, 0x51, 1, 0x01};

class DatagramHandlerTest : public ::testing::Test {
 protected:
  DatagramHandlerTest() : store_(dir_.str() + "/index", LmdbIndexStore::Mode::ReadWrite) {}

  DatagramHandler& handler() {
    if (!handler_) handler_ = std::make_unique<DatagramHandler>(store_, settings_, std::string(32, 'k'));
    return *handler_;
  }
  Bytes send(const sockaddr_in& from, const Bytes& d, double now = 100) {
    return handler().handle(from, d.data(), d.size(), now);
  }
  // Hello and session request; returns the session reply.
  Bytes openSession(const sockaddr_in& from, double now = 100) {
    Bytes reply = send(from, kHello, now);
    if (reply.size() != 10) return reply;
    reply[3] = 0x02;
    return send(from, reply, now);
  }
  static Bytes codes(const Bytes& session, int m, int frame = 100) {
    Bytes d(14 + 4 * m, 0);
    std::copy_n(session.begin(), 10, d.begin());
    d[3] = 0x11;
    d[10] = static_cast<uint8_t>(frame >> 8);
    d[11] = static_cast<uint8_t>(frame);
    d[12] = static_cast<uint8_t>(m);
    for (int i = 0; i < 4 * m; ++i) d[13 + i] = static_cast<uint8_t>(i * 31);
    return d;
  }
  static Bytes withType(Bytes d, uint8_t type) {
    d[3] = type;
    return d;
  }

  testenv::TempDir dir_;
  LmdbIndexStore store_;
  ServerSettings settings_;
  std::unique_ptr<DatagramHandler> handler_;
  const sockaddr_in client_ = address("127.0.0.1", 40000);
};

TEST_F(DatagramHandlerTest, HandshakeOpensOneSessionPerCookie) {
  Bytes hello = send(client_, kHello);
  ASSERT_EQ(hello.size(), 10u);
  EXPECT_EQ(Bytes(hello.begin(), hello.begin() + 4), (Bytes{0x53, 0x51, 1, 0x81}));
  Bytes request = withType(hello, 0x02);
  Bytes session = send(client_, request);
  ASSERT_EQ(session.size(), 16u);
  EXPECT_EQ(session[3], 0x82);
  EXPECT_EQ(session[10], 2);  // m
  // The same request again (our reply was lost): the same session, not a second one.
  EXPECT_EQ(send(client_, request), session);
  EXPECT_EQ(handler().sessionCount(), 1u);
  // The cookie belongs to the address and port it was given to, and to its time.
  EXPECT_TRUE(send(address("127.0.0.1", 40001), request).empty());
  EXPECT_TRUE(send(address("127.0.0.2", 40000), request).empty());
  EXPECT_EQ(handler().sessionCount(), 1u);
  EXPECT_TRUE(send(client_, request, 100 + 3600).empty());
}

TEST_F(DatagramHandlerTest, MalformedDatagramsAreDroppedSilently) {
  Bytes session = openSession(client_);
  ASSERT_EQ(session.size(), 16u);
  Bytes good = codes(session, 2);
  Bytes wrongToken = good;
  wrongToken[9] ^= 1;
  Bytes wrongMagic = good;
  wrongMagic[1] = 0x52;
  Bytes wrongVersion = good;
  wrongVersion[2] = 2;
  Bytes wrongM = codes(session, 3);
  Bytes shortCodes(good.begin(), good.end() - 1);
  Bytes longCodes = good;
  longCodes.push_back(0);
  Bytes cases[] = {{},
                   {0x53},
                   {0x53, 0x51, 1},
                   wrongMagic,
                   wrongVersion,
                   wrongM,
                   shortCodes,
                   longCodes,
                   {0x53, 0x51, 1, 0x01, 0},                 // hello of 5 bytes
                   {0x53, 0x51, 9, 0x01},                    // hello of a version not yet made
                   withType(Bytes(session.begin(), session.begin() + 9), 0x02),
                   withType(Bytes(session.begin(), session.begin() + 11), 0x03),
                   withType(Bytes(session.begin(), session.begin() + 10), 0x81),  // a server's type
                   {0x53, 0x51, 1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};           // m = 0
  for (const Bytes& d : cases) EXPECT_TRUE(send(client_, d).empty()) << ::testing::PrintToString(d);
  EXPECT_EQ(handler().sessionCount(), 1u);
  // A well-formed codes datagram for a session the server does not know: the client is told to stop.
  Bytes unknown = send(client_, wrongToken);
  ASSERT_EQ(unknown.size(), 10u);
  EXPECT_EQ(unknown[3], 0xD1);
  EXPECT_TRUE(std::equal(unknown.begin() + 4, unknown.end(), wrongToken.begin() + 4));
  // The right token from someone else's address is not theirs to use.
  EXPECT_TRUE(send(address("10.0.0.9", 40000), good).empty());
  EXPECT_TRUE(send(client_, good).empty());  // accepted, nothing to answer yet
}

TEST_F(DatagramHandlerTest, ByeAndSilenceEndSessions) {
  Bytes first = openSession(client_);
  Bytes second = openSession(address("127.0.0.1", 40002));
  ASSERT_EQ(handler().sessionCount(), 2u);
  send(client_, withType(Bytes(first.begin(), first.begin() + 10), 0x03));
  EXPECT_EQ(handler().sessionCount(), 1u);
  // The second client keeps sending for a while, then goes silent.
  send(address("127.0.0.1", 40002), codes(second, 2), 150);
  handler().expire(150 + settings_.sessionIdleSeconds - 1);
  EXPECT_EQ(handler().sessionCount(), 1u);
  handler().expire(150 + settings_.sessionIdleSeconds + 1);
  EXPECT_EQ(handler().sessionCount(), 0u);
  Bytes late = send(address("127.0.0.1", 40002), codes(second, 2), 300);
  ASSERT_EQ(late.size(), 10u);
  EXPECT_EQ(late[3], 0xD1);
}

TEST_F(DatagramHandlerTest, OldVersionsAndFullTablesAreRefused) {
  settings_.minimumVersion = 2;
  EXPECT_EQ(send(client_, kHello), (Bytes{0x53, 0x51, 1, 0xC1}));
  handler_.reset();

  settings_.minimumVersion = 1;
  settings_.maxSessions = 0;
  EXPECT_EQ(send(client_, kHello), (Bytes{0x53, 0x51, 1, 0xC2}));
  handler_.reset();

  settings_.maxSessions = 10;
  settings_.maxSessionsPerAddress = 2;
  EXPECT_EQ(openSession(address("127.0.0.1", 1)).size(), 16u);
  EXPECT_EQ(openSession(address("127.0.0.1", 2)).size(), 16u);
  EXPECT_EQ(openSession(address("127.0.0.1", 3)), (Bytes{0x53, 0x51, 1, 0xC2}));
  EXPECT_EQ(openSession(address("127.0.0.2", 1)).size(), 16u);  // other addresses still get in
}

TEST_F(DatagramHandlerTest, OneFloodingAddressCannotStarveOthers) {
  settings_.datagramsPerSecond = 10;
  settings_.datagramBurst = 20;
  const sockaddr_in flooder = address("192.0.2.1", 5000);
  Bytes session = openSession(flooder);  // the session request is the first datagram of its budget
  ASSERT_EQ(session.size(), 16u);
  int answered = 0;
  for (int i = 0; i < 200; ++i) answered += send(flooder, kHello, 100).empty() ? 0 : 1;
  EXPECT_EQ(answered, 19);
  EXPECT_EQ(handler().counters().throttled, 181u);
  EXPECT_EQ(send(client_, kHello, 100).size(), 10u);
  EXPECT_EQ(send(flooder, kHello, 101).size(), 10u);  // its budget refills with time
}

TEST_F(DatagramHandlerTest, SpoofedHellosLeaveNothingBehind) {
  settings_.unverifiedRepliesPerSecond = 1000;
  settings_.unverifiedReplyBurst = 1000;
  // Hellos from 50000 addresses, of which none comes back with its cookie.
  int answered = 0;
  for (uint32_t i = 0; i < 50000; ++i) {
    sockaddr_in spoofed{};
    spoofed.sin_family = AF_INET;
    spoofed.sin_addr.s_addr = htonl(0x0A000000u + i);
    spoofed.sin_port = htons(static_cast<uint16_t>(1024 + i % 50000));
    answered += send(spoofed, kHello, 100 + i * 1e-4).empty() ? 0 : 1;
  }
  EXPECT_EQ(handler().sessionCount(), 0u);
  EXPECT_EQ(handler().budgetCount(), 0u);
  // 5 seconds of a shared rate of 1000 replies per second, with a burst of 1000 at the start.
  EXPECT_GE(answered, 5900);
  EXPECT_LE(answered, 6100);
  EXPECT_EQ(handler().counters().unverifiedCapped, 50000u - answered);
  // A client whose address was verified before is served from its own budget while the rate is spent.
  settings_.unverifiedReplyBurst = 1;
  settings_.unverifiedRepliesPerSecond = 0;
  handler_.reset();
  ASSERT_EQ(openSession(client_).size(), 16u);
  EXPECT_TRUE(send(address("192.0.2.7", 1), kHello).empty());
  EXPECT_EQ(send(address("127.0.0.1", 40009), kHello).size(), 10u);
  // Codes for unknown sessions are unverified too: no error reply once the rate is spent.
  Bytes stranger = codes(Bytes{0x53, 0x51, 1, 0x82, 9, 9, 9, 9, 9, 9}, 2);
  EXPECT_TRUE(send(address("192.0.2.8", 1), stranger).empty());
  EXPECT_EQ(send(client_, stranger).size(), 10u);
}

TEST_F(DatagramHandlerTest, BudgetsForgetTheLeastRecentlyUsedAddress) {
  settings_.maxBudgets = 2;
  settings_.unverifiedReplyBurst = 3;  // one hello each for the three clients below
  settings_.unverifiedRepliesPerSecond = 0;
  const sockaddr_in a = address("192.0.2.1", 1), b = address("192.0.2.2", 1), c = address("192.0.2.3", 1);
  Bytes sessionA = openSession(a);
  ASSERT_EQ(sessionA.size(), 16u);
  ASSERT_EQ(openSession(b).size(), 16u);
  EXPECT_EQ(handler().budgetCount(), 2u);
  send(a, codes(sessionA, 2));  // a is heard again: b is now the least recently used
  ASSERT_EQ(openSession(c).size(), 16u);
  EXPECT_EQ(handler().budgetCount(), 2u);
  EXPECT_EQ(handler().counters().budgetsEvicted, 1u);
  // a and c keep their budgets (their hellos are answered); b is a stranger again, and the shared
  // rate for strangers is spent.
  EXPECT_EQ(send(a, kHello).size(), 10u);
  EXPECT_EQ(send(c, kHello).size(), 10u);
  EXPECT_TRUE(send(b, kHello).empty());
}

TEST_F(DatagramHandlerTest, SessionsHaveAnAnchorBudget) {
  settings_.maxAnchorsPerSession = 5;
  Bytes session = openSession(client_);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(send(client_, codes(session, 2, i)).empty());
  Bytes over = send(client_, codes(session, 2, 6));
  ASSERT_EQ(over.size(), 10u);
  EXPECT_EQ(over[3], 0xD1);
  EXPECT_EQ(handler().sessionCount(), 0u);
}

TEST_F(DatagramHandlerTest, RequestsNeverReadTheSongTable) {
  for (int i = 0; i < 3; ++i) {
    SongRecord song;
    song.path = "/song/" + std::to_string(i);
    song.placeCount = 44100 * 36 / 1024 * kPlacesPerFrame;  // 36 s
    store_.addSong(song, {});
  }
  testing::CountingStore counting(store_);
  DatagramHandler handler(counting, settings_, std::string(32, 'k'));
  EXPECT_EQ(counting.recordsRead, 3u);
  for (uint16_t port = 1; port <= 10; ++port) {
    Bytes hello = handler.handle(address("127.0.0.1", port), kHello.data(), kHello.size(), 100);
    ASSERT_EQ(hello.size(), 10u);
    hello[3] = 0x02;
    ASSERT_EQ(handler.handle(address("127.0.0.1", port), hello.data(), hello.size(), 100).size(), 16u);
  }
  EXPECT_EQ(counting.recordsRead, 3u);
  EXPECT_NEAR(handler.catalogue()->hours(), 0.03, 0.001);
  // A song added while serving: the upkeep reads that one record, not the table again.
  SongRecord added;
  added.path = "/song/new";
  added.placeCount = 10;
  store_.addSong(added, {});
  handler.refreshCatalogue(200);
  EXPECT_EQ(counting.recordsRead, 4u);
  EXPECT_EQ(handler.catalogue()->size(), 4u);
  handler.refreshCatalogue(300);
  EXPECT_EQ(counting.recordsRead, 4u);
}

TEST(AnswerText, PutsTitleAndArtistInFieldsTwoAndThree) {
  SongRecord song;
  song.id = 7;
  song.title = "Line\nbreak";
  song.artist = "";
  song.album = std::string(300, 'a');
  std::string text = composeAnswerText(song);
  AnswerFields fields = splitAnswerText(text.data(), text.size());
  EXPECT_EQ(fields[2], "Line break");
  EXPECT_EQ(fields[3], "Unknown artist");
  EXPECT_EQ(fields[4], std::string(100, 'a'));

  song.title = std::string(250, 'x') + "\xC3\xA9";  // a two-byte character across the cut
  song.artist = std::string(400, 'y');
  text = composeAnswerText(song);
  EXPECT_LE(text.size(), 535u);
  fields = splitAnswerText(text.data(), text.size());
  EXPECT_EQ(fields[2], std::string(200, 'x'));
  EXPECT_EQ(fields[3], std::string(160, 'y'));
}

}  // namespace
}  // namespace soniqa::service
