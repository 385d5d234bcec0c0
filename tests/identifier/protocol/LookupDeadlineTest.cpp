// Name look-ups inside the server look-up's time limit: a look-up that hangs (HangingResolver) ends the
// request at its deadline or as soon as it is cancelled, whether it is the web host's name or the name
// the web host answers, and look-ups left behind that way are bounded in number.
#include "identifier/protocol/HttpGet.h"

#include "HangingResolver.h"
#include "LoopbackPeers.h"
#include "TestEnvironment.h"
#include "identifier/core/TaskGroup.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <thread>

namespace soniqa {
namespace {

using testpeers::HttpPeer;

HttpTimeouts shortTotal() {
  HttpTimeouts t;
  t.totalMs = 500;
  return t;
}

// Longer than any test may run: only a cancellation ends the request.
HttpTimeouts endless() {
  HttpTimeouts t;
  t.connectMs = t.sendMs = t.receiveMs = t.totalMs = 600000;
  return t;
}

class NameLookUp : public ::testing::Test {
 protected:
  // The look-ups this test left behind end, so the next test starts with none.
  void TearDown() override {
    hangingresolver::releaseAll();
    ASSERT_TRUE(testenv::waitFor([] { return hangingresolver::blocked() == 0; }));
  }
};

TEST_F(NameLookUp, AHangingLookUpEndsTheRequestAtItsDeadline) {
  int status = 0;
  std::string body;
  const int before = hangingresolver::started();
  EXPECT_EQ(HttpGet("web.hang.test", 80, "/soniqa/soniqa-host", status, body, 63, shortTotal()), ETIMEDOUT);
  EXPECT_FALSE(lookupServer(WebHost{"web.hang.test", 80}, shortTotal()));
  // The web host answers with a name whose look-up hangs: that look-up shares the request's deadline.
  HttpPeer peer("HTTP/1.1 200 OK\r\n\r\nserver.hang.test");
  EXPECT_FALSE(lookupServer(WebHost{"127.0.0.1", peer.port()}, shortTotal()));
  EXPECT_EQ(hangingresolver::started(), before + 3);
  EXPECT_EQ(hangingresolver::blocked(), 3) << "the look-ups are still running, left behind";
}

TEST_F(NameLookUp, ACancelledRequestEndsWhileItsLookUpHangs) {
  struct Case {
    const char* name;
    std::string webHost;
    std::string reply;  // what a loopback web host answers, when the web host is one
  };
  const Case cases[] = {
      {"the web host's name", "web.hang.test", ""},
      {"the name the web host answers", "", "HTTP/1.1 200 OK\r\n\r\nserver.hang.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<HttpPeer> peer;
    WebHost web{c.webHost, 80};
    if (!c.reply.empty()) {
      peer = std::make_unique<HttpPeer>(c.reply);
      web = WebHost{"127.0.0.1", peer->port()};
    }
    CancelToken token;
    const int before = hangingresolver::started();
    std::thread canceller([&] {
      if (hangingresolver::waitForStarted(before + 1)) token.cancel();
    });
    EXPECT_FALSE(lookupServer(web, endless(), &token));
    canceller.join();
    EXPECT_TRUE(token.isCancelled());
  }
  // The same through HttpGet, which names the reason.
  CancelToken token;
  token.cancel();
  int status = 0;
  std::string body;
  EXPECT_EQ(HttpGet("web.hang.test", 80, "/x", status, body, 63, endless(), &token), ECANCELED);
}

TEST_F(NameLookUp, LookUpsLeftBehindAreBoundedAndTheOthersGoOn) {
  HttpTimeouts quick;
  quick.totalMs = 100;
  in_addr address{};
  const auto deadline = [&] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(quick.totalMs); };
  for (int i = 0; i < kMaxBackgroundLookups; ++i)
    EXPECT_EQ(resolveHostWithin("web.hang.test", address, deadline(), nullptr), ETIMEDOUT);
  const int started = hangingresolver::started();
  EXPECT_EQ(resolveHostWithin("web.hang.test", address, deadline(), nullptr), EAGAIN);
  EXPECT_EQ(resolveHostWithin("localhost", address, deadline(), nullptr), EAGAIN);
  EXPECT_EQ(hangingresolver::started(), started) << "no look-up was begun past the bound";
  // Dotted addresses need no look-up and still work.
  EXPECT_EQ(resolveHostWithin("192.0.2.1", address, deadline(), nullptr), 0);

  hangingresolver::releaseAll();
  ASSERT_TRUE(testenv::waitFor([&] {
    return resolveHostWithin("localhost", address, std::chrono::steady_clock::now() + std::chrono::seconds(5),
                             nullptr) == 0;
  }));
  char text[INET_ADDRSTRLEN];
  EXPECT_STREQ(inet_ntop(AF_INET, &address, text, sizeof text), "127.0.0.1");
}

}  // namespace
}  // namespace soniqa
