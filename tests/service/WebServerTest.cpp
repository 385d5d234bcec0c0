/*
 * Runs the web server on a loopback port the system picks and reads its pages through the client's
 * own HTTP code, so both ends of the exchange are tested together. The fixture joins a fresh,
 * empty index store to a started server; the song count test builds its own pair because it needs
 * songs and a store that counts reads. The last two tests call the address choice and the HTML
 * escaping directly, without a server.
 */
#include "service/WebServer.h"

#include "identifier/protocol/HttpGet.h"
#include "CountingStore.h"
#include "TempDir.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace soniqa::service {
namespace {

class WebServerTest : public ::testing::Test {
 protected:
  WebServerTest() : store_(dir_.str() + "/index", LmdbIndexStore::Mode::ReadWrite), web_(store_, "192.0.2.5") {}
  void SetUp() override { ASSERT_EQ(web_.start("127.0.0.1", 0), 0); }

  // The return value tells only whether the exchange worked: a 404 still returns 0, so tests check
  // `status` separately.
  int get(const std::string& path, int& status, std::string& body) {
    return HttpGet("127.0.0.1", web_.port(), path, status, body, 1 << 16);
  }

  // Declaration order matters: the store's folder lies inside dir_ and the server holds the store,
  // so each is built after what it uses and destroyed before it.
  testenv::TempDir dir_;
  LmdbIndexStore store_;
  WebServer web_;
};

TEST_F(WebServerTest, TellsTheClientWhereTheServerIs) {
  int status = 0;
  std::string body;
  ASSERT_EQ(get("/soniqa/soniqa-host", status, body), 0);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "192.0.2.5");  // no line break after it: the client uses the body verbatim
  auto address = lookupServer(WebHost{"127.0.0.1", web_.port()});
  ASSERT_TRUE(address);
  char text[INET_ADDRSTRLEN];
  EXPECT_STREQ(inet_ntop(AF_INET, &*address, text, sizeof text), "192.0.2.5");
}

TEST_F(WebServerTest, ResultPageShowsTitleArtistAndLocaleEscaped) {
  int status = 0;
  std::string body;
  // The title decodes to `Café <b>` and the artist to `A&B"`. The artist's ampersand has to travel
  // as %26, since a bare one would end the parameter.
  ASSERT_EQ(get("/soniqa/links.pl?title=Caf%C3%A9%20%3Cb%3E&artist=A%26B%22&loc=UK&lang=en", status, body), 0);
  EXPECT_EQ(status, 200);
  EXPECT_NE(body.find("Café &lt;b&gt;"), std::string::npos) << body;
  EXPECT_NE(body.find("A&amp;B&quot;"), std::string::npos) << body;
  EXPECT_NE(body.find("UK"), std::string::npos);
  EXPECT_NE(body.find("en"), std::string::npos);
  EXPECT_EQ(body.find("<b>"), std::string::npos);
}

TEST_F(WebServerTest, HomePageAndUnknownPaths) {
  int status = 0;
  std::string body;
  ASSERT_EQ(get("/soniqa/", status, body), 0);
  EXPECT_EQ(status, 200);
  EXPECT_NE(body.find("0 songs"), std::string::npos);
  ASSERT_EQ(get("/soniqa/../etc/passwd", status, body), 0);
  EXPECT_EQ(status, 404);
  ASSERT_EQ(get("/elsewhere", status, body), 0);
  EXPECT_EQ(status, 404);
}

TEST(WebServerCount, HomePageCountsSongsWithoutReadingThem) {
  testenv::TempDir dir;
  LmdbIndexStore store(dir.str() + "/index", LmdbIndexStore::Mode::ReadWrite);
  for (int i = 0; i < 3; ++i) {
    SongRecord song;
    song.path = "/song/" + std::to_string(i);
    song.placeCount = 10;
    // No postings are needed, as the page shows only the number of songs.
    store.addSong(song, {});
  }
  testing::CountingStore counting(store);
  WebServer web(counting, "192.0.2.5");
  ASSERT_EQ(web.start("127.0.0.1", 0), 0);
  int status = 0;
  std::string body;
  ASSERT_EQ(HttpGet("127.0.0.1", web.port(), "/soniqa/", status, body, 1 << 16), 0);
  EXPECT_NE(body.find("3 songs"), std::string::npos) << body;
  EXPECT_EQ(counting.recordsRead, 0u);
}

TEST(AdvertisedHost, NeverSendsRemoteClientsToLoopback) {
  struct Case {
    const char* listen;
    const char* configured;
    std::vector<std::string> interfaces;
    const char* advertised;
  };
  const Case cases[] = {
      {"0.0.0.0", "", {"127.0.0.1", "10.1.2.3", "192.168.1.9"}, "10.1.2.3"},
      {"0.0.0.0", "", {"127.0.0.1", "127.0.1.1"}, ""},  // nothing reachable: --server-host is needed
      {"0.0.0.0", "soniqa.example", {"127.0.0.1", "10.1.2.3"}, "soniqa.example"},
      {"127.0.0.1", "", {"127.0.0.1", "10.1.2.3"}, "127.0.0.1"},
      {"10.9.9.9", "", {"127.0.0.1"}, "10.9.9.9"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(chooseAdvertisedHost(c.listen, c.configured, c.interfaces), c.advertised) << c.listen << " " << c.configured;
  EXPECT_FALSE(interfaceAddresses().empty());  // at least the loopback interface
}

TEST(EscapeHtml, EscapesEveryMarkupCharacter) {
  // An ampersand escaped after the other characters would turn `&lt;` into `&amp;lt;`, which this
  // comparison would catch.
  EXPECT_EQ(escapeHtml("<a href='x'>\"&\"</a>"), "&lt;a href=&#39;x&#39;&gt;&quot;&amp;&quot;&lt;/a&gt;");
  EXPECT_EQ(escapeHtml("plain é"), "plain é");
}

}  // namespace
}  // namespace soniqa::service
