// One GET against a web host on 127.0.0.1: what comes back for answers, error pages, redirects,
// overlong answers, silence, refusals and a proxy that turns the request away; a transfer cancelled or
// destroyed while the host holds its answer reports nothing.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "LoopbackHttpPeer.h"
#include "platform/http/HttpGet.h"

namespace {

using platform::http::Request;
using platform::http::Result;
using platform::http::Transfer;
using testsupport::LoopbackHttpPeer;

// Sends single GET requests to a loopback peer that plays the web host or the proxy, and checks
// the error, status and body that come back. requestTo fills in a request, reply builds the raw
// answer for the peer, and fetch turns the transfer's callback into a return value. The error is 0
// whenever the host answered, even with 404, and otherwise an errno value. The cancellation test
// builds its transfers directly and counts the callbacks.
Request requestTo(uint16_t port, const std::string& path = "/~cddb/cddb.cgi?cmd=cddb+query+1&proto=5") {
  Request r;
  r.url = "http://127.0.0.1:" + std::to_string(port) + path;
  r.userAgent = "Mozilla/3.0 (compatible)";
  r.timeoutMs = 5000;
  r.maxBody = 64 * 1024;
  return r;
}

// Runs the transfer to its end; an error of -1 when it never reported.
Result fetch(Request request) {
  std::promise<Result> promise;
  std::future<Result> future = promise.get_future();
  // The promise is declared before the transfer and so outlives it, which the callback's reference
  // needs when the wait below gives up. The callback may run only once, since a second set_value
  // would throw.
  Transfer transfer(std::move(request), [&promise](Result r) { promise.set_value(std::move(r)); });
  // Thirty seconds is far above the request's own limit of 5 seconds, so this is reached only when
  // no report comes at all.
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return Result{-1, 0, {}};
  return future.get();
}

// Each extra header must bring its own line end, because the blank line that closes the header
// block is added straight after them.
std::string reply(const std::string& status, const std::string& body, const std::string& headers = "") {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
         headers + "\r\n" + body;
}

TEST(HttpGet, WhatTheHostAnswersIsTheResult) {
  struct Case {
    const char* name;
    std::string reply;
    int error;
    long status;
    std::string body;
  };
  // 200 KiB against a maxBody of 64 KiB: the result keeps the first 65536 bytes and still counts
  // as a success.
  const std::string overlong(200 * 1024, '#');
  const Case cases[] = {
      {"answer", reply("200 OK", "200 rock 0a0b0c0d Band / Album\r\n"), 0, 200, "200 rock 0a0b0c0d Band / Album\r\n"},
      {"error page", reply("404 Not Found", "Not found"), 0, 404, "Not found"},
      {"redirect not followed", reply("302 Found", "moved", "Location: http://127.0.0.1:1/elsewhere\r\n"), 0, 302, "moved"},
      {"overlong answer, only its start", reply("200 OK", overlong), 0, 200, overlong.substr(0, 64 * 1024)},
      {"closed without an answer", "", ECONNRESET, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpPeer host(c.reply);
    const Result r = fetch(requestTo(host.port()));
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    // Exactly one request also shows that a connection closed without an answer is not tried
    // again.
    EXPECT_EQ(host.requests(), 1);
    // rfind with position 0 can match only at the very start, so this tests a prefix.
    EXPECT_EQ(host.request().rfind("GET /~cddb/cddb.cgi?cmd=cddb+query+1&proto=5 HTTP/1.1\r\n", 0), 0u) << host.request();
    EXPECT_NE(host.request().find("\r\nUser-Agent: Mozilla/3.0 (compatible)\r\n"), std::string::npos);
  }
}

TEST(HttpGet, FailuresAreSystemErrors) {
  {
    SCOPED_TRACE("nobody listens");
    uint16_t port = 0;
    // Keeping the socket bound also stops another program from listening on this port during the
    // request.
    const int bound = testsupport::bindLoopback(SOCK_STREAM, port);  // bound, never listening: refused
    EXPECT_EQ(fetch(requestTo(port)).error, ECONNREFUSED);
    ::close(bound);
  }
  {
    SCOPED_TRACE("silent host");
    LoopbackHttpPeer host("", LoopbackHttpPeer::Mode::HoldOpen);
    Request r = requestTo(host.port());
    r.timeoutMs = 300;
    EXPECT_EQ(fetch(r).error, ETIMEDOUT);
  }
  {
    SCOPED_TRACE("proxy refuses the credentials");
    LoopbackHttpPeer proxy(reply("407 Proxy Authentication Required", "", "Proxy-Authenticate: Basic realm=\"p\"\r\n"));
    Request r = requestTo(80);
    // Names under .invalid never resolve, so the request can reach the proxy only if the name is
    // not looked up here.
    r.url = "http://cddb.example.invalid/~cddb/cddb.cgi?cmd=x";
    r.proxy = {"127.0.0.1", proxy.port(), "user", "wrong"};
    const Result result = fetch(r);
    // Unlike a 404 from the host, a 407 from the proxy is reported as an error.
    EXPECT_EQ(result.error, EACCES);
    // The request went to the proxy, naming the host (which only the proxy looks up).
    EXPECT_EQ(proxy.request().rfind("GET http://cddb.example.invalid/~cddb/cddb.cgi?cmd=x HTTP/1.1\r\n", 0), 0u)
        << proxy.request();
  }
}

TEST(HttpGet, ATransferCancelledOrDestroyedInFlightReportsNothing) {
  {
    SCOPED_TRACE("cancelled, then the answer comes");
    LoopbackHttpPeer host(reply("200 OK", "late"), LoopbackHttpPeer::Mode::AwaitRelease);
    std::atomic<int> reports{0};
    Transfer transfer(requestTo(host.port()), [&reports](Result) { ++reports; });
    // Waits up to 1000 times 10 ms, or 10 seconds, for the request to arrive, so that the cancel
    // hits a transfer in flight.
    for (int i = 0; i < 1000 && host.requests() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(host.requests(), 1);
    transfer.cancel();
    host.release();
    // Gives the released answer time to arrive, so that a wrong report would be counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(reports, 0);
  }
  {
    SCOPED_TRACE("destroyed while the host is silent");
    LoopbackHttpPeer host("", LoopbackHttpPeer::Mode::HoldOpen);
    std::atomic<int> reports{0};
    auto transfer = std::make_unique<Transfer>(requestTo(host.port()), [&reports](Result) { ++reports; });
    for (int i = 0; i < 1000 && host.requests() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(host.requests(), 1);
    transfer.reset();  // returns although the host never answers
    EXPECT_EQ(reports, 0);
  }
}

}  // namespace
