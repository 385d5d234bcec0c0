// The web part of the service: "/soniqa/soniqa-host" answers the host of the identification server,
// "/soniqa/" is the home page and "/soniqa/links.pl" the result page for an identified song.
#pragma once

#include "service/IndexStore.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct MHD_Daemon;
struct MHD_Connection;

namespace soniqa::service {

// Escapes the characters that mean something in HTML text and attribute values.
std::string escapeHtml(const std::string& text);

struct WebPage {
  unsigned status = 200;
  std::string contentType;
  std::string body;
};

// The page for a request path and its decoded query parameters. `homeNotes` is HTML added to the home
// page (the progress of a background indexing).
WebPage renderPage(const std::string& path, const std::map<std::string, std::string>& parameters,
                   const std::string& serverHost, size_t songCount, const std::string& homeNotes = std::string());

// The host that "/soniqa/soniqa-host" names for a server listening on `listen`: the configured one when
// given; the listening address itself when it is one address; for the wildcard 0.0.0.0, the first
// address of `interfaces` (the machine's IPv4 addresses, in order) that is not a loopback address.
// Empty when there is none: the wildcard then needs a configured host, since a loopback address would
// send remote clients to themselves.
std::string chooseAdvertisedHost(const std::string& listen, const std::string& configured,
                                 const std::vector<std::string>& interfaces);
// The IPv4 addresses of the machine's interfaces that are up.
std::vector<std::string> interfaceAddresses();

class WebServer {
 public:
  // serverHost is the body of "/soniqa/soniqa-host": the UDP server's host name or dotted address.
  WebServer(IndexStore& store, std::string serverHost);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Listens on host:port (port 0 picks a free one). Returns 0 or an error code.
  int start(const std::string& host, uint16_t port);
  void stop();
  uint16_t port() const { return port_; }

  // HTML for the home page, asked for at each request of that page (from the server's thread).
  void setHomeNotes(std::function<std::string()> notes) { homeNotes_ = std::move(notes); }

 private:
  friend struct WebRequests;
  IndexStore& store_;
  std::string serverHost_;
  std::function<std::string()> homeNotes_;
  MHD_Daemon* daemon_ = nullptr;
  uint16_t port_ = 0;
};

}  // namespace soniqa::service
