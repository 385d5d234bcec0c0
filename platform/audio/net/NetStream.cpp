/*
 * Opens an http or https URL and turns it into a stream of decoded float samples. connect starts a
 * Connection, waits for its headers, follows a playlist body to its entries when asked, and hands
 * the unread connection to a UrlSource. The download thread puts bytes into buffer_ under mutex_,
 * the decode thread turns them into samples in pcm_ under pcmMutex_, and a third thread delivers
 * metadata news to the channel. Both queues have a limit and make their producer wait, so a paused
 * player slows the download down. shutdown must stop the connection before it joins the decode
 * thread, which may be blocked reading from it.
 */
#include "platform/audio/net/NetStream.h"

#include "platform/audio/decode/FfmpegSource.h"
#include "platform/audio/engine/Engine.h"
#include "platform/audio/net/NetParse.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace platform::audio {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t kMinBufferBytes = 64 * 1024;
constexpr size_t kMaxBufferBytes = 32 * 1024 * 1024;
constexpr uint32_t kDefaultBitRate = 128000;
constexpr int kMaxRedirects = 5;
// A playlist may name another playlist: the requested URL has depth 0 and its entries depth 1, and
// both are examined. At depth 2 the body goes straight to the decoder, so lists that point at each
// other cannot recurse forever.
constexpr int kPlaylistDepth = 2;
constexpr double kPcmQueueSeconds = 1.0;

// The codec decides the type, and the demuxer matters only where it changes the answer: MPEG
// layers count only from the "mp3" demuxer, and FLAC has a separate type inside Ogg. A null
// demuxer becomes "", so MP3 then gives 0 while AAC still gets its type.
uint32_t classifyNet(const char* demuxer, int codecId) {
  std::string name = demuxer ? demuxer : "";
  switch (codecId) {
    case AV_CODEC_ID_MP1: return name == "mp3" ? BASS_CTYPE_STREAM_MP1 : 0;
    case AV_CODEC_ID_MP2: return name == "mp3" ? BASS_CTYPE_STREAM_MP2 : 0;
    case AV_CODEC_ID_MP3: return name == "mp3" ? BASS_CTYPE_STREAM_MP3 : 0;
    case AV_CODEC_ID_AAC: return BASS_CTYPE_STREAM_AAC;
    case AV_CODEC_ID_VORBIS: return BASS_CTYPE_STREAM_VORBIS;
    case AV_CODEC_ID_OPUS: return BASS_CTYPE_STREAM_OPUS;
    case AV_CODEC_ID_FLAC: return name == "ogg" ? BASS_CTYPE_STREAM_FLAC_OGG : BASS_CTYPE_STREAM_FLAC;
    case AV_CODEC_ID_WMAV1:
    case AV_CODEC_ID_WMAV2:
    case AV_CODEC_ID_WMAPRO: return BASS_CTYPE_STREAM_WMA;
    default: return 0;
  }
}

// The default case depends on timing: a refused connection before the headers is BASS_ERROR_NONET,
// while the same curl code after them is BASS_OK, because the audio already buffered can still be
// played.
int errorForCurl(CURLcode code, bool answered) {
  switch (code) {
    case CURLE_OK: return BASS_OK;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_URL_MALFORMAT: return BASS_ERROR_PROTOCOL;
    case CURLE_OPERATION_TIMEDOUT: return BASS_ERROR_TIMEOUT;
    case CURLE_COULDNT_RESOLVE_PROXY: return BASS_ERROR_PROXY;
    case CURLE_OUT_OF_MEMORY: return BASS_ERROR_MEM;
    default: return answered ? BASS_OK : BASS_ERROR_NONET;  // after the answer, a broken line just ends the stream
  }
}

// curl_global_init has to be done before the first handle is made. call_once lets one caller do it
// while concurrent callers wait for it to finish.
void curlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// ---- one HTTP(S) connection ------------------------------------------------------------------

class Connection {
 public:
  using MetaHook = std::function<void(DWORD syncType)>;

  Connection(NetRequest request, NetSettings settings) : request_(std::move(request)), settings_(std::move(settings)) {
    limit_ = bufferBytesFor(kDefaultBitRate);
  }
  // The order matters: the thread uses the curl handles until it is joined, the easy handle must
  // leave the multi handle before either is cleaned up, and the two lists are freed last because
  // the easy handle refers to them. After stop() the thread is no longer joinable and only the
  // freeing remains.
  ~Connection() {
    abort();
    if (thread_.joinable()) thread_.join();
    if (multi_) {
      if (easy_ && added_) curl_multi_remove_handle(multi_, easy_);
      curl_multi_cleanup(multi_);
    }
    if (easy_) curl_easy_cleanup(easy_);
    if (headerList_) curl_slist_free_all(headerList_);
    if (aliases_) curl_slist_free_all(aliases_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void setMetaHook(MetaHook hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    metaHook_ = std::move(hook);
  }

  int start();
  // Blocks until the answer's headers are in (BASS_OK) or the connection failed (its error).
  int waitForAnswer();
  // The first `size` bytes of the body (fewer when it ends sooner), without consuming them.
  std::string peek(size_t size);
  // The whole body when it ends within `max` bytes; nullopt when longer or failed.
  std::optional<std::string> wholeBody(size_t max);

  // Reads audio bytes: blocks until there are some; 0 when the download ended (or was stopped).
  int read(uint8_t* buf, int size);
  void abort() {
    abort_ = true;
    {
      // The flag is set before this lock is taken. A waiter that has just found its condition
      // false still holds the mutex until it sleeps, so the notification cannot fall into the gap
      // between its check and its sleep.
      std::lock_guard<std::mutex> lock(mutex_);
      cv_.notify_all();
    }
    std::lock_guard<std::mutex> lock(multiMutex_);
    // Cuts short the poll in run(), which could otherwise sleep for up to 200 ms before it looks
    // at abort_.
    if (multi_) curl_multi_wakeup(multi_);
  }
  // Stops the download and waits for its thread: no callback of this connection runs afterwards.
  void stop() {
    detachCallback();
    abort();
    if (thread_.joinable()) thread_.join();
  }
  // callProc holds the same mutex for the whole callback, so this returns only once a running
  // callback has finished, and later ones see the flag and are skipped, including the closing call
  // at the end of run().
  void detachCallback() {
    std::lock_guard<std::mutex> lock(procMutex_);
    procDetached_ = true;
  }

  void setBitRate(uint32_t bitsPerSecond) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The limit only grows, since the buffer may already hold more than a smaller limit would
    // allow. The notification is for body(), which may be waiting for the room that has just
    // appeared.
    limit_ = std::max(limit_, bufferBytesFor(bitsPerSecond ? bitsPerSecond : kDefaultBitRate));
    cv_.notify_all();
  }
  uint64_t position(uint32_t mode) const;
  bool tags(uint32_t kind, std::string& out) const;
  std::string contentType() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return headerValue(lines_, "Content-Type").value_or("");
  }
  std::string effectiveUrl() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return effectiveUrl_;
  }
  // Waits until `percent` of the download buffer is filled, the download ends, or the time-out passes.
  void waitBuffered(uint32_t percent) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto deadline = Clock::now() + milliseconds(std::max<uint32_t>(settings_.timeoutMs, 500));
    // Both sides are multiplied out to avoid a division: with a limit of 160000 and 50 percent,
    // 80000 unread bytes give 8000000 on each side and end the wait.
    cv_.wait_until(lock, deadline, [&] {
      return abort_ || ended_ || (buffer_.size() - readPos_) * 100 >= static_cast<uint64_t>(limit_) * percent;
    });
  }
  // The server went quiet before sending any audio.
  bool starvedOut() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timedOut_ && downloaded_ == 0;
  }
  unsigned headerBitRate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return net::parseBitRate(headerValue(lines_, "icy-br"));
  }

 private:
  using optionalString = std::optional<std::string>;
  static optionalString headerValue(const std::vector<std::string>& lines, std::string_view name) {
    return net::headerValue(lines, name);
  }
  // Converts the configured buffer time to bytes and clamps the result. At 128000 bit/s and 10000
  // ms this is 16000 * 10000 / 1000 = 160000 bytes; at 16000 bit/s it would be 20000, which is
  // raised to 65536.
  size_t bufferBytesFor(uint32_t bitsPerSecond) const {
    uint64_t bytes = static_cast<uint64_t>(bitsPerSecond) / 8 * settings_.bufferMs / 1000;
    return static_cast<size_t>(std::clamp<uint64_t>(bytes, kMinBufferBytes, kMaxBufferBytes));
  }
  // libcurl takes plain function pointers, so the object travels as the user pointer. Returning
  // anything other than size * count tells libcurl to break off the transfer, which is how
  // header() and body() refuse data.
  static size_t onHeader(char* data, size_t size, size_t count, void* self) {
    return static_cast<Connection*>(self)->header(data, size * count);
  }
  static size_t onBody(char* data, size_t size, size_t count, void* self) {
    return static_cast<Connection*>(self)->body(reinterpret_cast<const uint8_t*>(data), size * count);
  }
  size_t header(const char* data, size_t size);
  size_t body(const uint8_t* data, size_t size);
  void answerComplete();
  void run();
  // Three kinds of call go through here: audio with its length, the status line as a non-null
  // buffer with length 0, and the end of the download as a null buffer with length 0. It must not
  // be called with mutex_ held, because the callback may take long and readers need that mutex.
  void callProc(const void* buffer, DWORD length) {
    if (!request_.proc) return;
    std::lock_guard<std::mutex> lock(procMutex_);
    if (!procDetached_) request_.proc(buffer, length, request_.user);
  }
  void fail(int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (error_ == BASS_OK) error_ = error;
  }

  const NetRequest request_;
  const NetSettings settings_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* headerList_ = nullptr;
  curl_slist* aliases_ = nullptr;
  bool added_ = false;
  std::mutex multiMutex_;
  std::thread thread_;
  std::atomic<bool> abort_{false};
  std::mutex procMutex_;
  bool procDetached_ = false;

  // Guards the fields below that the download thread shares with readers. cv_ serves both
  // directions, arriving data and freed room, so each change wakes all waiters and they check
  // their own conditions again.
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  // the answer
  int status_ = 0;
  std::string statusLine_;
  std::vector<std::string> lines_;
  // Adds up over all answers of the connection, redirects included, whereas lines_ starts again
  // with each status line.
  size_t headerBytes_ = 0;
  bool answered_ = false;
  std::string effectiveUrl_;
  // the body
  std::vector<uint8_t> buffer_;
  // Bytes before this index have been read already. They stay in place until body() compacts the
  // buffer, so the unread amount is buffer_.size() - readPos_.
  size_t readPos_ = 0;
  size_t limit_ = kMinBufferBytes;
  uint64_t downloaded_ = 0;
  uint64_t consumed_ = 0;
  bool connected_ = false;
  bool ended_ = false;
  bool timedOut_ = false;
  int error_ = BASS_OK;
  Clock::time_point lastData_;
  // metadata
  std::optional<net::IcyDemux> icy_;
  std::optional<net::OggCommentReader> ogg_;
  bool sniffed_ = false;
  std::string meta_;
  bool hasMeta_ = false;
  std::vector<std::string> comments_;
  MetaHook metaHook_;
  // scratch of the download thread
  std::string audio_;
  std::vector<std::string> metas_;
};

// Works without locks because the download thread is created in the last step. An early return
// leaves no thread to join, and the destructor frees whatever had been created by then.
int Connection::start() {
  curlGlobalInit();
  easy_ = curl_easy_init();
  multi_ = curl_multi_init();
  if (!easy_ || !multi_) return BASS_ERROR_MEM;
  CURL* e = easy_;
  curl_easy_setopt(e, CURLOPT_URL, request_.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects have a protocol list of their own; this keeps a server from sending the download to
  // another scheme, such as a local file.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
  // libcurl must not use signals for its time-outs here, since the transfer runs on a thread of a
  // larger process.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.timeoutMs));
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Connection::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Connection::onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  // Without this, a proxy's own reply to CONNECT would reach header() and its "200" would be taken
  // for the server's answer.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 16384L);
  if (!settings_.agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, settings_.agent.c_str());
  // Asks the server to mix titles into the audio. If it agrees, it names the spacing in
  // "icy-metaint", and header() then sets up the demuxer that takes them out again.
  headerList_ = curl_slist_append(nullptr, "Icy-MetaData: 1");
  // Shoutcast servers answer "ICY 200 OK" instead of an HTTP status line.
  aliases_ = curl_slist_append(nullptr, "ICY 200 OK");
  // libcurl keeps pointers to both lists rather than copies, so they are members that live until
  // the easy handle is gone. Strings are copied, which is why the local proxy address further down
  // may go out of scope.
  curl_easy_setopt(e, CURLOPT_HTTP200ALIASES, aliases_);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerList_);
  if (!settings_.proxy) {
    curl_easy_setopt(e, CURLOPT_PROXY, "");  // no proxy, whatever the environment says
  } else if (!settings_.proxy->empty()) {
    auto proxy = net::parseProxy(*settings_.proxy);
    if (!proxy) return BASS_ERROR_PROXY;
    std::string address = "http://" + proxy->hostPort;
    curl_easy_setopt(e, CURLOPT_PROXY, address.c_str());
    // An empty list makes the given proxy apply to every host, even when the environment has a
    // no_proxy setting.
    curl_easy_setopt(e, CURLOPT_NOPROXY, "");
    if (proxy->hasCredentials) {
      curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, proxy->user.c_str());
      curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, proxy->password.c_str());
      curl_easy_setopt(e, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));  // sent at once: a 407 then means refused
    }
  }  // "" leaves the proxy to the system's settings (the *_proxy environment)
  curl_multi_add_handle(multi_, e);
  added_ = true;
  lastData_ = Clock::now();
  thread_ = std::thread([this] { run(); });
  return BASS_OK;
}

// Body of the download thread. It drives the transfer until it completes, is aborted or times out,
// then publishes the outcome and ended_ together under the lock, so a woken reader finds the final
// error_. With timeoutMs at 5000 the answer may take 10 s and later gaps 5 s; a setting of 0
// counts as 500.
void Connection::run() {
  const auto started = Clock::now();
  const auto timeout = milliseconds(std::max<uint32_t>(settings_.timeoutMs, 500));
  int running = 1;
  bool timedOut = false;
  while (!abort_) {
    curl_multi_perform(multi_, &running);
    if (!running || abort_) break;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto now = Clock::now();
      // Before the answer the whole exchange has the time-out; after it, the gap between data.
      if ((!answered_ && now - started > timeout * 2) || (answered_ && now - lastData_ > timeout)) timedOut = true;
    }
    if (timedOut) break;
    // The wait is capped at 200 ms so that the time-outs above are checked even when the network
    // is silent.
    curl_multi_poll(multi_, nullptr, 0, 200, nullptr);
  }
  CURLcode result = CURLE_OK;
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &queued))
    if (msg->msg == CURLMSG_DONE) result = msg->data.result;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An error set by header() is more exact than the write error libcurl reports for the refused
    // data, so it is kept.
    if (error_ == BASS_OK) {
      timedOut_ = timedOut;
      // A stall after the answer is not an error: the stream ends and what is buffered can still
      // be decoded. starvedOut() reports the case where no audio had come at all.
      if (timedOut) error_ = answered_ ? BASS_OK : BASS_ERROR_TIMEOUT;
      else if (!abort_) error_ = errorForCurl(result, answered_);
      if (error_ == BASS_OK && !answered_ && !abort_) error_ = BASS_ERROR_NONET;
    }
    ended_ = true;
    connected_ = false;
    cv_.notify_all();
  }
  callProc(nullptr, 0);
}

// Called by libcurl once for each header line, and again from the start for each answer in a
// redirect chain. The lines are collected until an empty one closes the block, and then the status
// decides whether to go on, wait for the next answer or give up.
size_t Connection::header(const char* data, size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  headerBytes_ += size;
  if (headerBytes_ > net::kMaxHeaderBytes || lines_.size() >= net::kMaxHeaderLines) {
    if (error_ == BASS_OK) error_ = BASS_ERROR_FILEFORM;
    return 0;  // a flood of headers: give up on this server
  }
  std::string line = net::stripLineEnd(std::string_view(data, size));
  int code = 0;
  if (net::parseStatusLine(line, &code)) {  // a new answer (after a redirect or "100 Continue")
    status_ = code;
    statusLine_ = line;
    lines_.clear();
    lines_.push_back(line);
    return size;
  }
  if (!line.empty()) {
    lines_.push_back(std::move(line));
    return size;
  }
  // The end of one answer's headers.
  if (status_ >= 100 && status_ < 200) return size;
  // A 3xx answer with no Location leads nowhere, so it falls through to the error below.
  if (status_ >= 300 && status_ < 400 && headerValue(lines_, "Location")) return size;  // curl follows it (or refuses)
  if (status_ < 200 || status_ >= 300) {
    if (error_ == BASS_OK) error_ = status_ == 407 ? BASS_ERROR_PROXY : BASS_ERROR_HTTP;
    return 0;
  }
  // From here on waitForAnswer() returns BASS_OK, body() accepts data, and the time-out measures
  // gaps from lastData_. The other fields set below are visible at the same moment, because the
  // lock is still held.
  answered_ = true;
  connected_ = true;
  lastData_ = Clock::now();
  size_t metaint = net::parseMetaInt(headerValue(lines_, "icy-metaint"));
  if (metaint) icy_.emplace(metaint);
  char* effective = nullptr;
  if (curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) effectiveUrl_ = effective;
  cv_.notify_all();
  if (request_.flags & BASS_STREAM_STATUS) {
    std::string status = statusLine_;
    // The callback may take its time: no lock held while it runs.
    mutex_.unlock();
    callProc(status.c_str(), 0);
    mutex_.lock();
  }
  return size;
}

// Runs on the download thread. It separates titles from audio, reports news, and then blocks until
// all the audio fits into the buffer. Blocking here also holds up run(), so libcurl stops reading
// the socket and the server is slowed down.
size_t Connection::body(const uint8_t* data, size_t size) {
  if (abort_) return 0;
  audio_.clear();
  metas_.clear();
  DWORD syncType = 0;
  bool newMeta = false;
  MetaHook hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The body of a redirect or error answer is not audio.
    if (!answered_) return 0;
    lastData_ = Clock::now();
    if (icy_) icy_->feed(data, size, audio_, metas_);
    else audio_.assign(reinterpret_cast<const char*>(data), size);
    // The first audio bytes decide whether an Ogg comment reader is needed; "OggS" is the mark at
    // the start of an Ogg page.
    if (!sniffed_ && !audio_.empty()) {
      sniffed_ = true;
      if (audio_.size() >= 4 && audio_.compare(0, 4, "OggS") == 0) ogg_.emplace();
    }
    if (ogg_ && !audio_.empty() &&
        ogg_->feed(reinterpret_cast<const uint8_t*>(audio_.data()), audio_.size())) {
      comments_ = ogg_->comments();
      syncType = BASS_SYNC_OGG_CHANGE;
    }
    for (std::string& m : metas_) {
      if (hasMeta_ && m == meta_) continue;  // the same title again is no news
      meta_ = m;
      hasMeta_ = true;
      newMeta = true;
    }
    // The hook is copied so that it can be called without mutex_. Before UrlSource::open() sets
    // one, titles are still stored for tags() but nobody is notified.
    hook = metaHook_;
  }
  // News is told as it arrives, before the audio waits for room in the buffer.
  if (hook) {
    if (syncType) hook(syncType);
    if (newMeta) hook(BASS_SYNC_META);
  }
  {
    // Into the buffer, waiting for room while it is full (the player is paused or slow).
    std::unique_lock<std::mutex> lock(mutex_);
    size_t offset = 0;
    while (offset < audio_.size()) {
      cv_.wait(lock, [this] { return abort_ || buffer_.size() - readPos_ < limit_; });
      if (abort_) return 0;
      // Compacts only when at least half of the buffer has been read. With 100000 of 160000 bytes
      // read, 60000 are moved; the cost never exceeds the bytes already consumed, so frequent
      // small reads stay cheap.
      if (readPos_ > 0 && readPos_ * 2 >= buffer_.size()) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(readPos_));
        readPos_ = 0;
      }
      size_t room = limit_ - (buffer_.size() - readPos_);
      size_t take = std::min(room, audio_.size() - offset);
      buffer_.insert(buffer_.end(), audio_.begin() + static_cast<std::ptrdiff_t>(offset),
                     audio_.begin() + static_cast<std::ptrdiff_t>(offset + take));
      offset += take;
      downloaded_ += take;
      cv_.notify_all();
    }
    // Waiting for room may have taken minutes while the player was paused. Restarting the clock
    // keeps run() from taking that time for a stalled server.
    lastData_ = Clock::now();
  }
  if (!audio_.empty()) callProc(audio_.data(), static_cast<DWORD>(audio_.size()));
  return size;
}

// answered_ is tested first, so a short body that has already ended still counts as success.
// BASS_ERROR_NONET covers an abort before the answer, where error_ was left at BASS_OK.
int Connection::waitForAnswer() {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this] { return answered_ || ended_; });
  if (answered_) return BASS_OK;
  return error_ != BASS_OK ? error_ : BASS_ERROR_NONET;
}

// size must not exceed limit_, or the download would wait for room while this waits for data. The
// limit is at least 64 KB, far above the 16 bytes connect asks for.
std::string Connection::peek(size_t size) {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [&] { return ended_ || abort_ || buffer_.size() - readPos_ >= size; });
  size_t have = std::min(size, buffer_.size() - readPos_);
  return std::string(reinterpret_cast<const char*>(buffer_.data() + readPos_), have);
}

std::optional<std::string> Connection::wholeBody(size_t max) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Room for one byte more than max is needed to tell a body of exactly max bytes from a longer
  // one. With a smaller limit a long body would fill the buffer and both threads would wait for
  // each other.
  limit_ = std::max(limit_, max + 1);
  cv_.notify_all();
  cv_.wait(lock, [&] { return ended_ || abort_ || buffer_.size() - readPos_ > max; });
  if (!ended_ || buffer_.size() - readPos_ > max) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(buffer_.data() + readPos_), buffer_.size() - readPos_);
}

// An ended download still hands out its remaining bytes and gives 0 only when they are used up; an
// abort gives 0 at once and drops them.
int Connection::read(uint8_t* buf, int size) {
  if (size <= 0) return 0;
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this] { return abort_ || ended_ || buffer_.size() > readPos_; });
  if (abort_) return 0;
  size_t have = std::min(static_cast<size_t>(size), buffer_.size() - readPos_);
  if (have == 0) return 0;  // ended
  std::memcpy(buf, buffer_.data() + readPos_, have);
  readPos_ += have;
  consumed_ += have;
  cv_.notify_all();
  return static_cast<int>(have);
}

// CURRENT counts bytes taken by the decoder, which runs ahead of what is heard. END is the
// buffer's limit, not the length of the body, so BUFFER divided by END gives the fill level.
uint64_t Connection::position(uint32_t mode) const {
  std::lock_guard<std::mutex> lock(mutex_);
  switch (mode) {
    case BASS_FILEPOS_CURRENT: return consumed_;
    case BASS_FILEPOS_DOWNLOAD: return downloaded_;
    case BASS_FILEPOS_END: return limit_;
    case BASS_FILEPOS_START: return 0;
    case BASS_FILEPOS_CONNECTED: return connected_ ? 1 : 0;
    case BASS_FILEPOS_BUFFER: return buffer_.size() - readPos_;
    default: return UINT64_MAX;  // BASS_FILEPOS_WMA_BUFFER: no WMA buffering here
  }
}

bool Connection::tags(uint32_t kind, std::string& out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Builds a list of NUL-terminated strings closed by an empty one: "a" and "b" become a, NUL, b,
  // NUL, NUL.
  auto block = [&out](const std::vector<std::string>& strings) {
    out.clear();
    for (const std::string& s : strings) {
      out.append(s.c_str());  // a NUL inside would end the string early anyway
      out.push_back('\0');
    }
    out.push_back('\0');
    return true;
  };
  const bool icyAnswer = net::startsWithNoCase(statusLine_, "ICY");
  switch (kind) {
    case BASS_TAG_ICY: return answered_ && icyAnswer && block(lines_);
    case BASS_TAG_HTTP: return answered_ && !icyAnswer && block(lines_);
    case BASS_TAG_META:
      if (!hasMeta_) return false;
      out = meta_;
      return true;
    case BASS_TAG_OGG: return !comments_.empty() && block(comments_);
    default: return false;
  }
}

// ---- the source ------------------------------------------------------------------------------

class UrlSource final : public NetSource, private StreamInput {
 public:
  UrlSource(std::unique_ptr<Connection> connection, DWORD flags, uint32_t prebuffer)
      : connection_(std::move(connection)), flags_(flags), prebuffer_(prebuffer) {}
  ~UrlSource() override { shutdown(); }

  // Opening the decoder already reads from the connection on the calling thread. The two threads
  // start only after info_ and pcmLimit_ are final, since they and the mixer read info_ without a
  // lock. On an early return no thread of this object exists yet.
  int open() {
    connection_->setMetaHook([this](DWORD type) { fireSync(type); });
    MediaInput input;
    input.stream = this;
    FfmpegOptions options;
    options.demuxers = "mp3,aac,ogg,flac,asf";
    options.classify = classifyNet;
    int rc = openFfmpegSource(input, options, decoder_);
    // When the server sent no audio, the decoder can only say that it found no format; the
    // time-out is the real reason.
    if (rc != BASS_OK) return connection_->starvedOut() ? BASS_ERROR_TIMEOUT : rc;
    info_ = decoder_->info();
    info_.lengthFrames = -1;
    unsigned headerRate = connection_->headerBitRate();
    // The header gives thousands of bits, so 128 becomes 128000. If both rates are 0, setBitRate
    // falls back to its default.
    uint32_t bitrate = info_.bitrate ? info_.bitrate : headerRate * 1000;
    info_.bitrate = bitrate;
    connection_->setBitRate(bitrate);
    // Counted in single samples, not frames: 44100 Hz stereo gives 88200.
    pcmLimit_ = static_cast<size_t>(info_.rate * kPcmQueueSeconds) * info_.chans;
    decodeThread_ = std::thread([this] { decodeLoop(); });
    syncThread_ = std::thread([this] { syncLoop(); });
    if (prebuffer_) connection_->waitBuffered(std::min<uint32_t>(prebuffer_, 100));
    return BASS_OK;
  }

  const PcmInfo& info() const override { return info_; }
  int64_t read(float* out, int64_t frames) override;
  // Nothing can be rewound, so the one seek that succeeds is to frame 0 before the first read,
  // where the stream already stands.
  bool seek(uint64_t frame) override { return frame == 0 && !started_.load(); }
  uint64_t filePosition(uint32_t mode) const override { return connection_->position(mode); }
  bool tags(uint32_t kind, std::string& out) const override { return connection_->tags(kind, out); }
  void attach(DWORD handle) override { handle_ = handle; }
  void shutdown() override {
    if (shutDown_.exchange(true)) return;  // the channel's free did it; the destructor has nothing left
    handle_ = 0;
    // Comes before the joins because the decode thread may be blocked in connection_->read(),
    // which returns 0 once aborted. It also joins the download thread, so fireSync is not called
    // on this object afterwards.
    connection_->stop();
    {
      std::lock_guard<std::mutex> lock(pcmMutex_);
      stop_ = true;
      pcmCv_.notify_all();
      syncCv_.notify_all();
    }
    if (decodeThread_.joinable()) decodeThread_.join();
    if (syncThread_.joinable()) syncThread_.join();
  }

 private:
  int read(uint8_t* buf, int size) override { return connection_->read(buf, size); }  // for the decoder
  void decodeLoop();
  // The download thread only queues the news: the channel's lock may be held by a reader waiting for
  // the very data the download thread is about to deliver.
  void fireSync(DWORD type) {
    std::lock_guard<std::mutex> lock(pcmMutex_);
    pendingSyncs_.push_back(type);
    syncCv_.notify_all();
  }
  // Takes the whole list in one swap and releases the lock before calling the engine, so the
  // download and decode threads can go on while sync handlers run. News that arrives before
  // attach() finds handle 0 and is dropped.
  void syncLoop() {
    std::unique_lock<std::mutex> lock(pcmMutex_);
    for (;;) {
      syncCv_.wait(lock, [this] { return stop_ || !pendingSyncs_.empty(); });
      if (stop_) return;
      std::vector<DWORD> types;
      types.swap(pendingSyncs_);
      lock.unlock();
      DWORD handle = handle_.load();
      for (DWORD type : types)
        if (handle) Engine::instance().fireSyncs(handle, type);
      lock.lock();
    }
  }

  // Declared before decoder_ and so destroyed after it, because the decoder reads its input
  // through this connection.
  std::unique_ptr<Connection> connection_;
  const DWORD flags_;
  const uint32_t prebuffer_;
  std::unique_ptr<PcmSource> decoder_;
  PcmInfo info_;
  std::atomic<DWORD> handle_{0};
  std::atomic<bool> started_{false};
  std::atomic<bool> shutDown_{false};
  std::thread decodeThread_;
  std::thread syncThread_;
  std::vector<DWORD> pendingSyncs_;
  std::mutex pcmMutex_;
  std::condition_variable pcmCv_;
  std::condition_variable syncCv_;  // news for the sync thread only: the mixer's reads do not wake it
  std::vector<float> pcm_;
  size_t pcmRead_ = 0;
  size_t pcmLimit_ = 0;
  bool pcmEnded_ = false;
  bool stop_ = false;
};

// Producer of the PCM queue. Room is checked before a block is decoded, so the queue may pass
// pcmLimit_ by less than one block of 2048 frames.
void UrlSource::decodeLoop() {
  const size_t block = 2048;
  std::vector<float> scratch(block * info_.chans);
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(pcmMutex_);
      pcmCv_.wait(lock, [this] { return stop_ || pcm_.size() - pcmRead_ < pcmLimit_; });
      if (stop_) return;
    }
    // Decoded without the lock, since this may wait for the network and the mixer must be able to
    // take samples or silence meanwhile.
    int64_t n = decoder_->read(scratch.data(), static_cast<int64_t>(block));
    std::lock_guard<std::mutex> lock(pcmMutex_);
    if (n <= 0) {
      pcmEnded_ = true;
      pcmCv_.notify_all();
      return;
    }
    if (pcmRead_ > 0 && pcmRead_ * 2 >= pcm_.size()) {
      pcm_.erase(pcm_.begin(), pcm_.begin() + static_cast<std::ptrdiff_t>(pcmRead_));
      pcmRead_ = 0;
    }
    pcm_.insert(pcm_.end(), scratch.begin(), scratch.begin() + n * info_.chans);
    pcmCv_.notify_all();
  }
}

// Consumer of the queue. If 1024 stereo frames are wanted and 300 are there, 600 floats are
// copied, 1448 are zeroed and 1024 is returned. A short count is returned only after the end, on
// shutdown, or to a decode-only reader.
int64_t UrlSource::read(float* out, int64_t frames) {
  started_ = true;
  const uint32_t chans = info_.chans;
  std::unique_lock<std::mutex> lock(pcmMutex_);
  if (flags_ & BASS_STREAM_DECODE) {
    // A decode-only reader gets real data: it waits for the network (never past the stream's end).
    pcmCv_.wait(lock, [this] { return stop_ || pcmEnded_ || pcm_.size() > pcmRead_; });
  }
  size_t available = (pcm_.size() - pcmRead_) / chans;
  size_t take = std::min<size_t>(available, static_cast<size_t>(frames));
  if (take) std::memcpy(out, pcm_.data() + pcmRead_, take * chans * sizeof(float));
  pcmRead_ += take * chans;
  pcmCv_.notify_all();
  if (take == static_cast<size_t>(frames) || pcmEnded_ || stop_ || (flags_ & BASS_STREAM_DECODE))
    return static_cast<int64_t>(take);
  // Starved while the download goes on: silence keeps the output running until data comes.
  std::fill(out + take * chans, out + static_cast<size_t>(frames) * chans, 0.0f);
  return frames;
}

// Tries one URL, calling itself for the entries of a playlist. out is set only on success, and
// each failed attempt destroys its own connection on return.
int connect(const NetRequest& request, const NetSettings& settings, int depth, std::unique_ptr<NetSource>& out) {
  if (!net::isHttpUrl(request.url)) return BASS_ERROR_PROTOCOL;
  auto connection = std::make_unique<Connection>(request, settings);
  int rc = connection->start();
  if (rc != BASS_OK) return rc;
  if ((rc = connection->waitForAnswer()) != BASS_OK) return rc;
  if (settings.playlist >= 1 && depth < kPlaylistDepth) {
    std::string first = connection->peek(16);
    net::PlaylistKind kind = net::playlistKind(connection->contentType(), connection->effectiveUrl(), first);
    if (kind != net::PlaylistKind::None) {
      auto body = connection->wholeBody(net::kMaxPlaylistBytes);
      connection.reset();  // the playlist's own connection is done
      if (!body) return BASS_ERROR_FILEFORM;
      int last = BASS_ERROR_FILEFORM;
      // Entries are tried in order until one opens. If all fail, the last one's error is returned;
      // an empty list gives BASS_ERROR_FILEFORM.
      for (const std::string& entry : net::parsePlaylist(*body, kind)) {
        NetRequest next = request;
        next.url = entry;
        last = connect(next, settings, depth + 1, out);
        if (last == BASS_OK) return BASS_OK;
      }
      return last;
    }
  }
  // peek consumed nothing, so the decoder sees the body from its first byte.
  auto source = std::make_unique<UrlSource>(std::move(connection), request.flags, settings.prebufferPercent);
  if ((rc = source->open()) != BASS_OK) return rc;
  out = std::move(source);
  return BASS_OK;
}

}  // namespace

int openNetSource(const NetRequest& request, const NetSettings& settings, std::unique_ptr<NetSource>& out) {
  return connect(request, settings, 0, out);
}

}  // namespace platform::audio
