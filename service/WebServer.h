// The web part of the service: "/soniqa/soniqa-host" answers the host of the identification server,
// "/soniqa/" is the home page and "/soniqa/links.pl" the result page for an identified song.
#pragma once

#include "service/IndexStore.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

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
