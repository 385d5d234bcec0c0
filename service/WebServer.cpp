/*
 * Serves the service's pages through libmicrohttpd, whose single internal thread calls back for
 * each request. The callback collects the query arguments, fetches the song count and notes when
 * the home page is asked for, and hands plain values to the page functions, which know nothing of
 * the library. The finished page is copied into a response and queued. The store and the server
 * object are used from that thread, so both must outlive it; stopping the server ends it.
 */
#include "service/WebServer.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <microhttpd.h>

#include <cerrno>
#include <cstring>

namespace soniqa::service {

namespace {

const char* const kHtml = "text/html; charset=utf-8";

// Escapes the title but inserts the content as it is, so callers pass a raw title and finished
// HTML.
std::string pageOf(const std::string& title, const std::string& content) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + escapeHtml(title) +
         "</title></head>\n<body>\n" + content + "</body></html>\n";
}

std::string parameter(const std::map<std::string, std::string>& parameters, const char* name) {
  auto it = parameters.find(name);
  return it == parameters.end() ? std::string() : it->second;
}

WebPage homePage(size_t songCount, const std::string& notes) {
  return {200, kHtml,
          pageOf("Soniqa", "<h1>Soniqa</h1>\n<p>Soniqa names the song that is playing: click its large button while "
                           "the music sounds.</p>\n<p>This service knows " + std::to_string(songCount) +
                               " songs.</p>\n" + notes)};
}

WebPage resultPage(const std::map<std::string, std::string>& parameters) {
  const std::string title = parameter(parameters, "title");
  const std::string artist = parameter(parameters, "artist");
  std::string content = "<h1>" + escapeHtml(title) + "</h1>\n<h2>" + escapeHtml(artist) + "</h2>\n";
  const std::string country = parameter(parameters, "loc");
  const std::string language = parameter(parameters, "lang");
  if (!country.empty()) content += "<p>Country: " + escapeHtml(country) + "</p>\n";
  if (!language.empty()) content += "<p>Language: " + escapeHtml(language) + "</p>\n";
  content += "<p><a href=\"/soniqa/\">Soniqa</a></p>\n";
  // The title goes in unescaped because pageOf escapes it; doing it here too would show an
  // ampersand as its entity.
  return {200, kHtml, pageOf(title.empty() ? "Soniqa" : title + " - " + artist, content)};
}

// A key without a value arrives with a null value and is stored as an empty string. A repeated key
// keeps its last value. MHD_YES asks for the next argument.
MHD_Result collectArgument(void* out, MHD_ValueKind, const char* key, const char* value) {
  if (key) (*static_cast<std::map<std::string, std::string>*>(out))[key] = value ? value : "";
  return MHD_YES;
}

}  // namespace

// WebServer names this struct as its friend, which lets the static C callback reach the private
// members.
struct WebRequests {
  static MHD_Result onRequest(void* self, MHD_Connection* connection, const char* url, const char* method,
                              const char* version, const char* uploadData, size_t* uploadSize, void** state);
};

// Works in one pass over the input, so the ampersand of an inserted entity is not escaped again:
// "a<b" grows from 3 to 6 bytes. UTF-8 text passes unchanged, since its multi-byte sequences
// contain no ASCII bytes.
std::string escapeHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

WebPage renderPage(const std::string& path, const std::map<std::string, std::string>& parameters,
                   const std::string& serverHost, size_t songCount, const std::string& homeNotes) {
  if (path == "/soniqa/soniqa-host") return {200, "text/plain", serverHost};
  if (path == "/soniqa/" || path == "/soniqa") return homePage(songCount, homeNotes);
  if (path == "/soniqa/links.pl") return resultPage(parameters);
  return {404, kHtml, pageOf("Not found", "<h1>Not found</h1>\n")};
}

std::string chooseAdvertisedHost(const std::string& listen, const std::string& configured,
                                 const std::vector<std::string>& interfaces) {
  if (!configured.empty()) return configured;
  // An explicit loopback address is also returned as it is; the loopback filter below applies to
  // the wildcard alone.
  if (listen != "0.0.0.0") return listen;
  for (const auto& address : interfaces)
    if (address.rfind("127.", 0) != 0 && address != "0.0.0.0") return address;
  return {};
}

std::vector<std::string> interfaceAddresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  // A failed query looks the same to the caller as a machine without addresses: an empty list.
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // An interface can have no address at all, so the null test must come before the family is
    // read. Loopback stays in the list; chooseAdvertisedHost skips it.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text))
      out.push_back(text);
  }
  ::freeifaddrs(list);
  return out;
}

WebServer::WebServer(IndexStore& store, std::string serverHost) : store_(store), serverHost_(std::move(serverHost)) {}

WebServer::~WebServer() { stop(); }

int WebServer::start(const std::string& host, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // Accepts a dotted IPv4 address and nothing else; a host name ends here with EINVAL.
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return EINVAL;
  // The options are variadic, so each value must have the exact type the library reads, hence the
  // u suffixes and the size_t. The limits are 256 connections in all, 16 per client address, 10
  // seconds of inactivity and 32 KiB of memory per connection.
  daemon_ = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD, port, nullptr, nullptr,
                             &WebRequests::onRequest, this,
                             MHD_OPTION_SOCK_ADDR, &address,
                             MHD_OPTION_CONNECTION_LIMIT, 256u,
                             MHD_OPTION_PER_IP_CONNECTION_LIMIT, 16u,
                             MHD_OPTION_CONNECTION_TIMEOUT, 10u,
                             MHD_OPTION_CONNECTION_MEMORY_LIMIT, size_t{32 * 1024},
                             MHD_OPTION_END);
  if (!daemon_) return EADDRINUSE;
  // For port 0 the system chose the port, so the daemon is asked for the real one.
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  port_ = info ? info->port : port;
  return 0;
}

// Clearing the pointer makes a second call harmless, as when the destructor follows an explicit
// stop.
void WebServer::stop() {
  if (daemon_) MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

MHD_Result WebRequests::onRequest(void* self, MHD_Connection* connection, const char* url, const char* method,
                                  const char*, const char*, size_t* uploadSize, void** state) {
  auto* server = static_cast<WebServer*>(self);
  // The first call only announces the request; the reply comes with the second.
  if (*state == nullptr) {
    *state = server;
    // Any non-null mark would do; the server pointer needs no freeing afterwards.
    return MHD_YES;
  }
  if (*uploadSize != 0) {
    *uploadSize = 0;  // a body on a GET is ignored
    // Setting the size to zero reports the data as consumed. The library calls again, and the call
    // with no data left builds the reply.
    return MHD_YES;
  }
  WebPage page;
  const bool head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
  if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && !head) {
    page = {405, "text/plain", "Method not allowed\n"};
  } else {
    std::map<std::string, std::string> parameters;
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &collectArgument,
                              &parameters);
    size_t songCount = 0;
    std::string notes;
    if (std::strcmp(url, "/soniqa/") == 0 || std::strcmp(url, "/soniqa") == 0) {
      try {
        // An IndexError leaves the count at 0 and the page is still served.
        songCount = server->store_.songCount();
      } catch (const IndexError&) {
      }
      if (server->homeNotes_) notes = server->homeNotes_();
    }
    page = renderPage(url, parameters, server->serverHost_, songCount, notes);
  }
  // The body belongs to the local page, and the library may send it after this function has
  // returned, so it must be copied.
  MHD_Response* response = MHD_create_response_from_buffer(page.body.size(), page.body.data(), MHD_RESPMEM_MUST_COPY);
  if (!response) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, page.contentType.c_str());
  if (page.status == 405) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  MHD_Result rc = MHD_queue_response(connection, page.status, response);
  // Drops this function's reference only; the queued response keeps its own until it is sent.
  MHD_destroy_response(response);
  return rc;
}

}  // namespace soniqa::service
