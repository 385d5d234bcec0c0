// The server look-up: one HTTP GET to the web host fetches the identification server's host name or
// dotted address, which is then resolved to an IPv4 address. Nothing is cached; every identification
// asks again.
#pragma once

#include <netinet/in.h>

#include <cerrno>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace soniqa {

class CancelToken;

// Result codes of HttpGet besides 0 and the errno value of a failing socket call.
constexpr int kHttpNotHttp = -1;           // the reply is not HTTP (or ICY) or cannot be parsed
constexpr int kHttpHostNotFound = EHOSTUNREACH;  // the host text resolves to nothing
constexpr size_t kHttpReceiveBuffer = 4096;
constexpr size_t kLookupBodyCapacity = 63;

// Bounds on each step of the request, so a silent web host cannot hold the identify task (and with it
// shutdown) for long. A step that runs out fails with ETIMEDOUT.
struct HttpTimeouts {
  int connectMs = 5000;
  int sendMs = 5000;
  int receiveMs = 5000;   // for each wait on the reply
  int totalMs = 15000;    // for the whole request, its name look-up included
};

// Every wait of a request (the name look-up, connect, send, receive) looks at the cancel token at
// least this often, so a cancelled request ends within about this long (ECANCELED).
constexpr int kCancelCheckMs = 50;
// Name look-ups that ran past their caller's deadline or cancellation go on in the background until
// the system's resolver gives up; beyond this many at once, a new look-up fails at once (EAGAIN).
constexpr int kMaxBackgroundLookups = 8;

// The web host that tells us where the identification server is: a host name or dotted address and a
// TCP port.
struct WebHost {
  std::string host;
  int port = 80;
  // "host" or "host:port" when the port is not 80; what result and home page addresses start with.
  std::string text() const;
};

constexpr const char* kDefaultWebHost = "localhost:8747";
constexpr const char* kServerHostPath = "/soniqa/soniqa-host";

// Reads "host" or "host:port" (port 1..65535). Returns nothing for an empty host or a bad port.
std::optional<WebHost> parseWebHost(const std::string& text);
// The web host setting: SONIQA_WEB_HOST when it is set and valid, otherwise kDefaultWebHost, which a
// service run on this machine answers.
WebHost webHostSetting();

// A dotted IPv4 address (as inet_addr reads it) is used as that address; anything else is looked up as
// a host name. Returns the first IPv4 address, or nothing.
std::optional<in_addr> resolveHost(const std::string& text);
// The same within a deadline and a cancel token (may be null): the system's look-up runs on a thread of
// its own, which the caller leaves behind when the deadline passes or the token is cancelled (a
// look-up cannot be stopped; it ends when the resolver gives up). Returns 0 with out filled,
// kHttpHostNotFound, ETIMEDOUT, ECANCELED or EAGAIN.
int resolveHostWithin(const std::string& text, in_addr& out, std::chrono::steady_clock::time_point deadline,
                      CancelToken* cancel);

// The parsed head of a reply: the status number and where the body starts in the received text.
struct HttpReplyHead {
  int status = 0;
  size_t bodyOffset = 0;
};
// Parses the status line and finds the empty line ending the header in received bytes. Returns 0 and
// fills head, or kHttpNotHttp.
int parseHttpReplyHead(const char* received, size_t size, HttpReplyHead& head);

// GET path from host:port (0 means 80). Returns 0 with status and body (at most capacity bytes),
// kHttpNotHttp, or the errno value of the failing step (kHttpHostNotFound when the host does not
// resolve, ETIMEDOUT when a time-out ran out, ECANCELED once cancel, which may be null, is
// cancelled). The socket is closed on every path.
int HttpGet(const std::string& host, int port, const std::string& path, int& status, std::string& body,
            size_t capacity, const HttpTimeouts& timeouts = {}, CancelToken* cancel = nullptr);

// The identification server's IPv4 address from the web host, or nothing when the request failed,
// the status was not 200, the body does not resolve, or cancel (may be null) was cancelled. The
// request and the look-up of the body's host name share the total time of timeouts.
std::optional<in_addr> lookupServer(const WebHost& web, const HttpTimeouts& timeouts = {},
                                    CancelToken* cancel = nullptr);

}  // namespace soniqa
