// Pure parsers of what a radio server sends: header lines, ICY metadata interleaved with the audio,
// playlists (.pls, .m3u), Ogg comment headers, and the proxy text. Every input here comes from the
// network (or a user's list), so every size is capped and nothing is trusted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::audio::net {

constexpr size_t kMaxHeaderBytes = 32 * 1024;   // all header lines of one response together
constexpr size_t kMaxHeaderLines = 128;
constexpr size_t kMaxMetaInt = 1 << 20;         // audio bytes between two metadata blocks
constexpr size_t kMaxPlaylistBytes = 64 * 1024;
constexpr size_t kMaxPlaylistEntries = 32;
constexpr size_t kMaxCommentPacket = 64 * 1024;
constexpr size_t kMaxComments = 256;

bool startsWithNoCase(std::string_view text, std::string_view prefix);
std::string_view trim(std::string_view text);

// A header line without its line end ("icy-br: 128" from "icy-br: 128\r\n").
std::string stripLineEnd(std::string_view line);
// True for a status line ("HTTP/1.1 200 OK", "ICY 200 OK"); the status code in *code.
bool parseStatusLine(std::string_view line, int* code);
// The value of the first header `name` (case-insensitive), trimmed; nullopt when absent.
std::optional<std::string> headerValue(const std::vector<std::string>& lines, std::string_view name);
// icy-metaint as a block size: 0 when absent, not a plain number, 0, or beyond kMaxMetaInt.
size_t parseMetaInt(const std::optional<std::string>& value);
// The first number of a bit-rate header ("128", "128,64"), 0 when there is none.
unsigned parseBitRate(const std::optional<std::string>& value);

// Splits an ICY body into audio and metadata: every `metaint` audio bytes one length byte L, then
// L*16 bytes of metadata (text padded with NULs). Blocks of length 0 say "no change" and are dropped.
class IcyDemux {
 public:
  explicit IcyDemux(size_t metaint) : metaint_(metaint), left_(metaint) {}
  // Appends the audio bytes of `data` to audio and each completed non-empty metadata text to metas.
  void feed(const uint8_t* data, size_t size, std::string& audio, std::vector<std::string>& metas);

 private:
  size_t metaint_;
  size_t left_;           // audio bytes before the next length byte
  bool inMeta_ = false;
  size_t metaLeft_ = 0;
  std::string meta_;
};

// Playlists: recognised by content type, by the URL's extension, or by their first bytes.
enum class PlaylistKind { None, Pls, M3u };
PlaylistKind playlistKind(std::string_view contentType, std::string_view url, std::string_view firstBytes);
// The http/https entries of a playlist in their order (at most kMaxPlaylistEntries).
std::vector<std::string> parsePlaylist(std::string_view body, PlaylistKind kind);
bool isHttpUrl(std::string_view url);

// Reads Ogg pages as they arrive and keeps the comments of the latest Vorbis or Opus comment header
// ("KEY=value" strings, as the stream has them).
class OggCommentReader {
 public:
  // True when a comment header arrived in these bytes.
  bool feed(const uint8_t* data, size_t size);
  const std::vector<std::string>& comments() const { return comments_; }

 private:
  bool parsePages();
  bool takePacket(std::string& packet);
  std::string pending_;       // bytes not yet forming a whole page
  std::string packet_;        // a comment packet being gathered over pages
  bool gathering_ = false;
  bool skipping_ = false;     // in a packet that is not a comment header
  std::vector<std::string> comments_;
};
// The comment strings of a Vorbis ("\x03vorbis") or Opus ("OpusTags") comment packet; nullopt when
// the packet is not one or is malformed.
std::optional<std::vector<std::string>> parseCommentPacket(std::string_view packet);

// The proxy text "[user:pass@]server:port".
struct ProxySetting {
  std::string hostPort;
  std::string user;
  std::string password;
  bool hasCredentials = false;
};
std::optional<ProxySetting> parseProxy(std::string_view text);

}  // namespace platform::audio::net
