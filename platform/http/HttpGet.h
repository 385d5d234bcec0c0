// One HTTP GET on a worker thread of its own: through an HTTP proxy or none, with a time-out on
// silence and a cap on the answer's size. Failures come back as system error codes (errno values);
// an HTTP error status is no failure: its page is the answer.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform::http {

struct Proxy {
  std::string host;  // none when empty (the environment's *_proxy settings are ignored too)
  int port = 80;
  std::string user, password;  // no credentials when the user is empty
};

struct Request {
  std::string url;  // already encoded
  Proxy proxy;
  std::string userAgent;
  int timeoutMs = 20000;        // connecting, and any silence once connected
  std::size_t maxBody = 65536;  // the answer's bytes past this are not read (and no error)
};

struct Result {
  int error = 0;    // 0, or ECONNREFUSED, EHOSTUNREACH, ETIMEDOUT, ECONNRESET, EACCES (proxy refused the credentials)...
  long status = 0;  // the HTTP status, 0 when none came
  std::string body;
};

// Maps a libcurl result (with the socket's own errno and the HTTP status) to the error of a Result.
int systemErrorOf(int curlCode, long osErrno, long httpStatus, bool throughProxy);

// The transfer starts at construction; `done` runs on the worker thread when it ends, unless it was
// cancelled first. Destroying the transfer cancels it and waits for the worker, which stops within
// a moment (the wait is woken, name look-ups are left to end on their own).
class Transfer {
 public:
  using Done = std::function<void(Result)>;
  Transfer(Request request, Done done);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // From the owning thread: no `done` starts after this returns (one already running finishes).
  void cancel();

 private:
  void run();

  Request request_;
  Done done_;
  std::mutex mutex_;        // guards the two below
  bool cancelled_ = false;
  void* multi_ = nullptr;   // the worker's multi handle while it exists, to wake it
  std::thread worker_;
};

}  // namespace platform::http
