#include "platform/http/HttpGet.h"

#include <curl/curl.h>

#include <cerrno>
#include <utility>

namespace platform::http {
namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  std::string* body;
  std::size_t cap;
  bool capped = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t bytes = size * count;
  const size_t room = sink->cap - sink->body->size();
  if (bytes <= room) {
    sink->body->append(data, bytes);
    return bytes;
  }
  // Enough: the rest of an overlong answer is not read (a short count ends the transfer).
  sink->body->append(data, room);
  sink->capped = true;
  return 0;
}

}  // namespace

int systemErrorOf(int curlCode, long osErrno, long httpStatus, bool throughProxy) {
  switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_OK:
      // A proxy that refuses the credentials answers with its own status; any other status is an answer.
      return throughProxy && httpStatus == 407 ? EACCES : 0;
    case CURLE_COULDNT_CONNECT:
      // The socket's own error says why (refused, unreachable...); refused when it is not known.
      return osErrno > 0 && osErrno != EINPROGRESS ? static_cast<int>(osErrno) : ECONNREFUSED;
    case CURLE_URL_MALFORMAT:  // no host to reach
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return EHOSTUNREACH;
    case CURLE_OPERATION_TIMEDOUT: return ETIMEDOUT;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE: return ECONNRESET;
    case CURLE_LOGIN_DENIED: return EACCES;
    case CURLE_OUT_OF_MEMORY: return ENOMEM;
    default: return EPROTO;
  }
}

Transfer::Transfer(Request request, Done done) : request_(std::move(request)), done_(std::move(done)) {
  worker_ = std::thread([this] { run(); });
}

Transfer::~Transfer() {
  cancel();
  worker_.join();
}

void Transfer::cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = true;
  if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void Transfer::run() {
  globalInit();
  Result result;
  Sink sink{&result.body, request_.maxBody};
  CURL* e = curl_easy_init();
  CURLM* multi = curl_multi_init();
  if (!e || !multi) {
    if (e) curl_easy_cleanup(e);
    if (multi) curl_multi_cleanup(multi);
    result.error = ENOMEM;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!cancelled_ && done_) done_(std::move(result));
    return;
  }
  curl_easy_setopt(e, CURLOPT_URL, request_.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // A cancelled look-up of a name leaves the resolver thread to end on its own instead of waiting for it.
  curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request_.timeoutMs));
  // Once connected the time-out is on silence: a slow answer that keeps coming is not cut.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>((request_.timeoutMs + 999) / 1000));
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");  // compressed answers are unpacked (the cap counts unpacked bytes)
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  if (!request_.userAgent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, request_.userAgent.c_str());
  const bool throughProxy = !request_.proxy.host.empty();
  const std::string proxy = "http://" + request_.proxy.host;
  if (!throughProxy) {
    curl_easy_setopt(e, CURLOPT_PROXY, "");  // none, whatever the environment says
  } else {
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(e, CURLOPT_PROXYPORT, static_cast<long>(request_.proxy.port));
    curl_easy_setopt(e, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    curl_easy_setopt(e, CURLOPT_NOPROXY, "");
    if (!request_.proxy.user.empty()) {
      curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, request_.proxy.user.c_str());
      curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, request_.proxy.password.c_str());
      curl_easy_setopt(e, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));  // the scheme the proxy asks for
    }
  }
  curl_multi_add_handle(multi, e);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    multi_ = multi;
  }
  CURLcode code = CURLE_OK;
  bool ended = false;
  while (!ended) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (cancelled_) break;
    }
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == e) {
        code = message->data.result;
        ended = true;
      }
    }
    if (!ended && running == 0) ended = true;  // ended without a message: nothing more will come
    if (!ended) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  long osErrno = 0;
  curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &osErrno);
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &result.status);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    multi_ = nullptr;
  }
  curl_multi_remove_handle(multi, e);
  curl_easy_cleanup(e);
  curl_multi_cleanup(multi);
  result.error = sink.capped ? 0 : systemErrorOf(code, osErrno, result.status, throughProxy);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!cancelled_ && ended && done_) done_(std::move(result));
}

}  // namespace platform::http
