/*
 * Checks the HTTP client and the server look-up built on it against loopback peers that send fixed
 * bytes. The tests go from the exact request through status and body parsing, failures and
 * time-outs to host resolution, then to lookupServer, which joins these: it fetches a body and
 * resolves it as a host name. Each reply gets a peer of its own on a free port, so cases share no
 * state.
 */
#include "identifier/protocol/HttpGet.h"

#include "LoopbackPeers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace soniqa {
namespace {

using testpeers::HttpPeer;

std::string dotted(in_addr a) {
  char text[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &a, text, sizeof text);
}

// Each step may take 300 ms and the whole request 1000 ms, so a silent peer holds a test up for
// about a second at most.
HttpTimeouts quickTimeouts() {
  HttpTimeouts t;
  t.connectMs = t.sendMs = t.receiveMs = 300;
  t.totalMs = 1000;
  return t;
}

TEST(HttpGet, SendsTheRequestByteForByte) {
  HttpPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n127.0.0.1");
  int status = 0;
  std::string body;
  ASSERT_EQ(HttpGet("127.0.0.1", peer.port(), "/soniqa/soniqa-host", status, body, 63), 0);
  EXPECT_EQ(peer.request(), "GET /soniqa/soniqa-host HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) +
                                "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "127.0.0.1");
}

struct ReplyCase {
  const char* name;
  std::string reply;
  int rc;
  int status;
  std::string body;
};

void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class HttpReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(HttpReplies, ParsesStatusAndBody) {
  const ReplyCase& c = GetParam();
  HttpPeer peer(c.reply);
  int status = -1;
  // The old text must be gone after a successful call: the empty_body case expects an empty
  // string, not "stale".
  std::string body = "stale";
  EXPECT_EQ(HttpGet("127.0.0.1", peer.port(), "/x", status, body, 63), c.rc);
  if (c.rc == 0) {
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(body, c.body);
  }
}

// The status line and the header name take 28 bytes, so the blank line comes only after 5028
// bytes, past the 4095 in which the header must end.
const std::string kLongHeader = "HTTP/1.1 200 OK\r\nX-Padding: " + std::string(5000, 'a') + "\r\n\r\nhost";
// 28 + 4040 + 4 puts the body at offset 4072, so 23 of its 100 bytes lie within the first 4095.
// The case expects 63, so 40 must come from beyond them.
const std::string kBodyPastTheBuffer = "HTTP/1.1 200 OK\r\nX-Padding: " + std::string(4040, 'a') + "\r\n\r\n" +
                                       std::string(100, 'b');

// Each case's name becomes the end of its test's name, so names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Replies, HttpReplies,
    ::testing::Values(
        ReplyCase{"plain", "HTTP/1.0 200 OK\r\n\r\nexample.org", 0, 200, "example.org"},
        ReplyCase{"shoutcast", "ICY 200 OK\r\n\r\nbody", 0, 200, "body"},
        ReplyCase{"not_found", "HTTP/1.1 404 Not Found\r\nServer: t\r\n\r\ngone", 0, 404, "gone"},
        ReplyCase{"body_cut_at_capacity", "HTTP/1.1 200 OK\r\n\r\n" + std::string(80, 'x'), 0, 200, std::string(63, 'x')},
        ReplyCase{"trailing_line_feed_kept", "HTTP/1.1 200 OK\r\n\r\nhost\n", 0, 200, "host\n"},
        ReplyCase{"empty_body", "HTTP/1.1 200 OK\r\n\r\n", 0, 200, ""},
        ReplyCase{"not_http", "SMTP 220 hello\r\n\r\n", kHttpNotHttp, 0, ""},
        ReplyCase{"no_status_number", "HTTP/1.1 OK fine\r\n\r\n", kHttpNotHttp, 0, ""},
        ReplyCase{"no_header_end", "HTTP/1.1 200 OK\r\nServer: t\r\n", kHttpNotHttp, 0, ""},
        ReplyCase{"nothing", "", kHttpNotHttp, 0, ""},
        ReplyCase{"header_past_the_buffer", kLongHeader, kHttpNotHttp, 0, ""},
        // The body starts inside the first 4095 bytes and goes on after them; what fits is kept.
        ReplyCase{"body_past_the_buffer", kBodyPastTheBuffer, 0, 200, std::string(63, 'b')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpGet, ReportsConnectFailuresAndTimeOuts) {
  uint16_t closedPort = 0;
  int fd = testpeers::bindLoopback(SOCK_STREAM, closedPort);  // bound, never listening
  int status = 0;
  std::string body;
  // fd is still open here, so nothing else can take the port and start listening on it.
  EXPECT_EQ(HttpGet("127.0.0.1", closedPort, "/x", status, body, 63, quickTimeouts()), ECONNREFUSED);
  ::close(fd);

  HttpPeer silent("", /*holdOpen=*/true);
  EXPECT_EQ(HttpGet("127.0.0.1", silent.port(), "/x", status, body, 63, quickTimeouts()), ETIMEDOUT);

  EXPECT_EQ(HttpGet("", 80, "/x", status, body, 63, quickTimeouts()), kHttpHostNotFound);
}

TEST(ResolveHost, DottedAddressesStandForThemselves) {
  // 192.0.2.1 (a documentation address) has no reverse name; it is used as it is.
  auto a = resolveHost("192.0.2.1");
  ASSERT_TRUE(a);
  EXPECT_EQ(dotted(*a), "192.0.2.1");
  auto local = resolveHost("localhost");
  ASSERT_TRUE(local);
  EXPECT_EQ(dotted(*local), "127.0.0.1");
  EXPECT_FALSE(resolveHost(""));
  EXPECT_FALSE(resolveHost("127.0.0.1\n"));  // the body is used verbatim: not a dotted address
  // The explicit length keeps the NUL inside the string; a check that stopped there would see just
  // "local".
  EXPECT_FALSE(resolveHost(std::string("local\0host", 10)));
}

TEST(LookupServer, SucceedsOnlyForStatus200AndAResolvingBody) {
  struct Case {
    std::string reply;
    std::optional<std::string> address;
  };
  // In the last case 8 + 54 + 1 characters make 63, the final part being zeros and a 1; the four
  // 9s fall to the cut.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\n192.0.2.7", "192.0.2.7"},
      {"HTTP/1.1 200 OK\r\n\r\nlocalhost", "127.0.0.1"},
      {"HTTP/1.1 302 Found\r\nLocation: http://elsewhere/\r\n\r\n192.0.2.7", std::nullopt},
      {"HTTP/1.1 404 Not Found\r\n\r\n192.0.2.7", std::nullopt},
      {"HTTP/1.1 200 OK\r\n\r\n", std::nullopt},
      // 63 characters of a valid address, then digits that would spoil it: the body is cut first.
      {"HTTP/1.1 200 OK\r\n\r\n127.0.0." + std::string(54, '0') + "19999", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    HttpPeer peer(c.reply);
    auto found = lookupServer(WebHost{"127.0.0.1", peer.port()}, quickTimeouts());
    if (c.address) {
      ASSERT_TRUE(found) << c.reply;
      EXPECT_EQ(dotted(*found), *c.address);
    } else {
      EXPECT_FALSE(found) << c.reply;
    }
  }
}

TEST(WebHostSetting, ReadsHostAndOptionalPort) {
  auto plain = parseWebHost("www.example.org");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->port, 80);
  EXPECT_EQ(plain->text(), "www.example.org");
  auto withPort = parseWebHost("localhost:8747");
  ASSERT_TRUE(withPort);
  EXPECT_EQ(withPort->host, "localhost");
  EXPECT_EQ(withPort->port, 8747);
  EXPECT_EQ(withPort->text(), "localhost:8747");
  // Ports 0 and 65536 lie just outside the range 1 to 65535, and "8x" starts with a digit but does
  // not end as a number.
  for (const char* bad : {"", ":80", "host:", "host:0", "host:65536", "host:8x", "a b:80", "host/x"})
    EXPECT_FALSE(parseWebHost(bad)) << bad;
}

}  // namespace
}  // namespace soniqa
