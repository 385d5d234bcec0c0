#include "identifier/protocol/HttpGet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "identifier/core/TaskGroup.h"

namespace soniqa {

namespace {

using Clock = std::chrono::steady_clock;

// Splits like strtok: skips leading delimiters, returns the token and consumes the one delimiter that
// ends it. Empty pieces are therefore never returned.
struct Tokenizer {
  const char* text;
  size_t size;
  size_t pos = 0;

  bool next(const char* delimiters, size_t& start, size_t& end) {
    while (pos < size && std::strchr(delimiters, text[pos]) != nullptr) ++pos;
    if (pos >= size) return false;
    start = pos;
    while (pos < size && std::strchr(delimiters, text[pos]) == nullptr) ++pos;
    end = pos;
    if (pos < size) ++pos;
    return true;
  }
};

bool startsWith(const char* text, size_t size, const char* prefix) {
  size_t n = std::strlen(prefix);
  return size >= n && std::memcmp(text, prefix, n) == 0;
}

// Reads a decimal integer the way sscanf("%d") starts one: optional white space and sign, then at
// least one digit. Fails on no digits or a value out of int range.
bool readDecimal(const char* text, size_t size, int& out) {
  std::string piece(text, size);
  const char* begin = piece.c_str();
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(begin, &end, 10);
  if (end == begin || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return false;
  out = static_cast<int>(value);
  return true;
}

// A socket closed when it goes out of scope, whatever path is taken.
class SocketHandle {
 public:
  explicit SocketHandle(int fd) : fd_(fd) {}
  ~SocketHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  SocketHandle(const SocketHandle&) = delete;
  SocketHandle& operator=(const SocketHandle&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool isCancelled(CancelToken* cancel) { return cancel != nullptr && cancel->isCancelled(); }

// Waits for events on fd for at most stepMs, and never past the deadline, looking at the cancel token
// every kCancelCheckMs. Returns 0 when ready, ETIMEDOUT, ECANCELED, or errno.
int waitFor(int fd, short events, int stepMs, Clock::time_point deadline, CancelToken* cancel) {
  const Clock::time_point end = std::min(deadline, Clock::now() + std::chrono::milliseconds(stepMs));
  pollfd p{fd, events, 0};
  for (;;) {
    if (isCancelled(cancel)) return ECANCELED;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    const int wait = static_cast<int>(std::clamp<long long>(left, 0, kCancelCheckMs));
    int n = ::poll(&p, 1, wait);
    if (n > 0) return 0;
    if (n < 0 && errno != EINTR) return errno;
    if (n == 0 && left <= kCancelCheckMs) return isCancelled(cancel) ? ECANCELED : ETIMEDOUT;
  }
}

int connectWithin(int fd, const sockaddr_in& address, const HttpTimeouts& t, Clock::time_point deadline,
                  CancelToken* cancel) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  if (int rc = waitFor(fd, POLLOUT, t.connectMs, deadline, cancel)) return rc;
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

int sendAll(int fd, const char* data, size_t size, const HttpTimeouts& t, Clock::time_point deadline,
            CancelToken* cancel) {
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (int rc = waitFor(fd, POLLOUT, t.sendMs, deadline, cancel)) return rc;
    } else if (n < 0 && errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

// Receives into buffer until the peer closes or the buffer is full. Returns 0 or an error code;
// received tells how many bytes arrived, closed whether the peer closed.
int receiveUntilFullOrClosed(int fd, char* buffer, size_t capacity, size_t& received, bool& closed,
                             const HttpTimeouts& t, Clock::time_point deadline, CancelToken* cancel) {
  received = 0;
  closed = false;
  while (received < capacity) {
    ssize_t n = ::recv(fd, buffer + received, capacity - received, 0);
    if (n > 0) {
      received += static_cast<size_t>(n);
    } else if (n == 0) {
      closed = true;
      return 0;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (int rc = waitFor(fd, POLLIN, t.receiveMs, deadline, cancel)) return rc;
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

bool hasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// One look-up of a host name, shared by the thread that runs it and the caller that waits for it: the
// caller may leave before the look-up ends, the thread never does.
struct NameLookup {
  std::string name;
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;  // guarded by mutex, as are the two below
  bool found = false;
  in_addr address{};
};

std::atomic<int> g_runningLookups{0};

void runLookup(const std::shared_ptr<NameLookup>& lookup) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* results = nullptr;
  const bool found = ::getaddrinfo(lookup->name.c_str(), nullptr, &hints, &results) == 0 && results != nullptr;
  in_addr address{};
  if (found) address = reinterpret_cast<const sockaddr_in*>(results->ai_addr)->sin_addr;
  if (results) ::freeaddrinfo(results);
  {
    std::lock_guard lock(lookup->mutex);
    lookup->finished = true;
    lookup->found = found;
    lookup->address = address;
  }
  lookup->done.notify_all();
  g_runningLookups.fetch_sub(1);
}

int httpGetUntil(const std::string& host, int port, const std::string& path, int& status, std::string& body,
                 size_t capacity, const HttpTimeouts& timeouts, Clock::time_point deadline, CancelToken* cancel);

}  // namespace

std::string WebHost::text() const { return port == 80 ? host : host + ":" + std::to_string(port); }

std::optional<WebHost> parseWebHost(const std::string& text) {
  WebHost web;
  size_t colon = text.rfind(':');
  web.host = text.substr(0, colon);
  if (colon != std::string::npos) {
    std::string digits = text.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    web.port = std::stoi(digits);
    if (web.port < 1 || web.port > 65535) return std::nullopt;
  }
  if (web.host.empty() || web.host.find_first_of(" \t\r\n/") != std::string::npos) return std::nullopt;
  return web;
}

WebHost webHostSetting() {
  if (const char* text = std::getenv("SONIQA_WEB_HOST")) {
    if (auto web = parseWebHost(text)) return *web;
  }
  return *parseWebHost(kDefaultWebHost);
}

std::optional<in_addr> resolveHost(const std::string& text) {
  in_addr address{};
  if (resolveHostWithin(text, address, Clock::time_point::max(), nullptr) != 0) return std::nullopt;
  return address;
}

int resolveHostWithin(const std::string& text, in_addr& out, Clock::time_point deadline, CancelToken* cancel) {
  // The text is used verbatim: white space or control characters (a trailing line break) make it no
  // host at all, not something to trim.
  if (text.empty() || std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; }))
    return kHttpHostNotFound;
  // A dotted address needs no look-up; it stands for itself even when it has no reverse name.
  if (::inet_aton(text.c_str(), &out) != 0) return 0;
  if (isCancelled(cancel)) return ECANCELED;
  if (Clock::now() >= deadline) return ETIMEDOUT;

  // The system's look-up cannot be interrupted, so it runs on a thread that the caller can leave.
  if (g_runningLookups.fetch_add(1) >= kMaxBackgroundLookups) {
    g_runningLookups.fetch_sub(1);
    return EAGAIN;
  }
  auto lookup = std::make_shared<NameLookup>();
  lookup->name = text;
  try {
    std::thread([lookup] { runLookup(lookup); }).detach();
  } catch (const std::system_error&) {
    g_runningLookups.fetch_sub(1);
    return EAGAIN;
  }
  std::unique_lock lock(lookup->mutex);
  while (!lookup->finished) {
    if (isCancelled(cancel)) return ECANCELED;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return ETIMEDOUT;
    lookup->done.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(kCancelCheckMs)));
  }
  if (!lookup->found) return kHttpHostNotFound;
  out = lookup->address;
  return 0;
}

int parseHttpReplyHead(const char* received, size_t size, HttpReplyHead& head) {
  size = ::strnlen(received, size);  // the reply is read as text
  Tokenizer tokens{received, size};
  size_t start = 0, end = 0;
  if (!tokens.next(" ", start, end)) return kHttpNotHttp;
  if (!startsWith(received + start, end - start, "HTTP") && !startsWith(received + start, end - start, "ICY"))
    return kHttpNotHttp;
  if (!tokens.next(" ", start, end) || !readDecimal(received + start, end - start, head.status))
    return kHttpNotHttp;
  if (!tokens.next("\n", start, end)) return kHttpNotHttp;  // the rest of the status line
  while (tokens.next("\n", start, end)) {
    if (end - start == 1 && received[start] == '\r') {
      head.bodyOffset = end < size ? end + 1 : end;
      return 0;
    }
  }
  return kHttpNotHttp;
}

namespace {

int httpGetUntil(const std::string& host, int port, const std::string& path, int& status, std::string& body,
                 size_t capacity, const HttpTimeouts& timeouts, Clock::time_point deadline, CancelToken* cancel) {
  body.clear();
  status = 0;
  if (port == 0) port = 80;
  if (port < 0 || port > 65535 || hasLineBreak(host) || hasLineBreak(path)) return EINVAL;
  in_addr entry{};
  if (int rc = resolveHostWithin(host, entry, deadline, cancel)) return rc;

  SocketHandle socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.get() < 0) return errno;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr = entry;
  if (int rc = connectWithin(socket.get(), address, timeouts, deadline, cancel)) return rc;

  char buffer[kHttpReceiveBuffer];
  int length = std::snprintf(buffer, sizeof buffer, "%s %s HTTP/1.1\r\nHost: %s:%d\r\nConnection: close\r\n%s\r\n",
                             "GET", path.c_str(), host.c_str(), port, "");
  if (length < 0 || static_cast<size_t>(length) >= sizeof buffer) return EMSGSIZE;
  if (int rc = sendAll(socket.get(), buffer, static_cast<size_t>(length), timeouts, deadline, cancel)) return rc;

  size_t received = 0;
  bool closed = false;
  if (int rc = receiveUntilFullOrClosed(socket.get(), buffer, sizeof buffer - 1, received, closed, timeouts, deadline,
                                        cancel))
    return rc;
  buffer[received] = '\0';

  HttpReplyHead head;
  if (parseHttpReplyHead(buffer, received, head) != 0) return kHttpNotHttp;
  status = head.status;
  body.assign(buffer + head.bodyOffset, std::min(received - head.bodyOffset, capacity));

  // A reply longer than the buffer: read on until the peer closes, keeping what still fits.
  while (!closed) {
    char piece[kHttpReceiveBuffer];
    size_t more = 0;
    if (int rc = receiveUntilFullOrClosed(socket.get(), piece, sizeof piece, more, closed, timeouts, deadline, cancel))
      return rc;
    if (body.size() < capacity) body.append(piece, std::min(more, capacity - body.size()));
  }
  return 0;
}

}  // namespace

int HttpGet(const std::string& host, int port, const std::string& path, int& status, std::string& body,
            size_t capacity, const HttpTimeouts& timeouts, CancelToken* cancel) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeouts.totalMs);
  return httpGetUntil(host, port, path, status, body, capacity, timeouts, deadline, cancel);
}

std::optional<in_addr> lookupServer(const WebHost& web, const HttpTimeouts& timeouts, CancelToken* cancel) {
  // One deadline for the request and the look-up of the name it answers.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeouts.totalMs);
  int status = 0;
  std::string body;
  if (httpGetUntil(web.host, web.port, kServerHostPath, status, body, kLookupBodyCapacity, timeouts, deadline, cancel) != 0)
    return std::nullopt;
  if (status != 200) return std::nullopt;
  in_addr address{};
  if (resolveHostWithin(body, address, deadline, cancel) != 0) return std::nullopt;
  return address;
}

}  // namespace soniqa
