/*
 * Turns raw server bytes and user text into checked values without doing any input or output
 * itself. Header lines, playlists, comment packets and proxy text are parsed in one call from a
 * complete view, and malformed input gives an empty, zero or false result. The ICY and Ogg readers
 * instead keep state between calls, because network data arrives in pieces that may split a block
 * or page anywhere; their bytes must be fed in order and without gaps. Pages that the Ogg reader
 * completes yield packets, which go through the same comment parser that callers can use directly.
 */
#include "platform/audio/net/NetParse.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace platform::audio::net {
namespace {

// The cast matters: std::tolower is undefined for negative values, which a plain char above 0x7f
// can be.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  text.remove_prefix(text.size() - suffix.size());
  return startsWithNoCase(text, suffix);
}

// Does no bounds check: the caller must have made sure that four bytes exist from at onwards.
uint32_t le32(const std::string_view data, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(data[at])) | static_cast<uint32_t>(static_cast<uint8_t>(data[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(data[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(data[at + 3])) << 24;
}

// The path of a URL without query and fragment, for looking at its extension.
std::string_view urlPath(std::string_view url) {
  // Without this cut, "/list.pls?id=1" would not end in ".pls".
  size_t cut = url.find_first_of("?#");
  if (cut != std::string_view::npos) url = url.substr(0, cut);
  return url;
}

}  // namespace

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (lower(text[i]) != lower(prefix[i])) return false;
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::string stripLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return std::string(line);
}

// Needs three digits right after the first space, so "HTTP/1.1 404 Not Found" gives 404. The code
// is written only on success, and a null pointer is allowed for a caller who wants just the yes or
// no.
bool parseStatusLine(std::string_view line, int* code) {
  std::string_view rest;
  if (startsWithNoCase(line, "HTTP/")) {
    size_t space = line.find(' ');
    if (space == std::string_view::npos) return false;
    rest = line.substr(space + 1);
  } else if (startsWithNoCase(line, "ICY ")) {
    rest = line.substr(4);
  } else {
    return false;
  }
  if (rest.size() < 3 || !std::isdigit(static_cast<unsigned char>(rest[0])) ||
      !std::isdigit(static_cast<unsigned char>(rest[1])) || !std::isdigit(static_cast<unsigned char>(rest[2])))
    return false;
  if (code) *code = (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
  return true;
}

std::optional<std::string> headerValue(const std::vector<std::string>& lines, std::string_view name) {
  for (const std::string& line : lines) {
    // The colon must follow the name directly, so "icy-br" does not match "icy-brand: x". The size
    // test comes first because it makes the index valid.
    if (line.size() <= name.size() || line[name.size()] != ':' || !startsWithNoCase(line, name)) continue;
    return std::string(trim(std::string_view(line).substr(name.size() + 1)));
  }
  return std::nullopt;
}

size_t parseMetaInt(const std::optional<std::string>& value) {
  // Nine digits at most keep the sum below 10^9, which fits even a 32-bit size_t.
  if (!value || value->empty() || value->size() > 9) return 0;
  size_t n = 0;
  for (char c : *value) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  return n <= kMaxMetaInt ? n : 0;
}

unsigned parseBitRate(const std::optional<std::string>& value) {
  if (!value) return 0;
  unsigned n = 0;
  size_t digits = 0;
  for (char c : *value) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    // More than six digits counts as nonsense and gives 0, not a cut number.
    if (++digits > 6) return 0;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

// Works as a state machine whose counters survive between calls, so a block may be split at any
// byte. metaint must be above 0, or the first audio byte would be taken for a length. With metaint
// 4, the bytes a b c d 2 give four audio bytes, then 32 bytes of metadata, then audio again.
void IcyDemux::feed(const uint8_t* data, size_t size, std::string& audio, std::vector<std::string>& metas) {
  size_t i = 0;
  while (i < size) {
    if (!inMeta_) {
      if (left_ > 0) {
        size_t take = std::min(left_, size - i);
        audio.append(reinterpret_cast<const char*>(data + i), take);
        left_ -= take;
        i += take;
        continue;
      }
      // One byte counts units of 16, so a block holds at most 255 * 16 = 4080 bytes and meta_
      // stays small.
      metaLeft_ = static_cast<size_t>(data[i++]) * 16;
      meta_.clear();
      if (metaLeft_ == 0) {
        left_ = metaint_;
        continue;
      }
      inMeta_ = true;
      continue;
    }
    size_t take = std::min(metaLeft_, size - i);
    meta_.append(reinterpret_cast<const char*>(data + i), take);
    metaLeft_ -= take;
    i += take;
    if (metaLeft_ == 0) {
      inMeta_ = false;
      left_ = metaint_;
      // Drops the NUL padding; a block made of padding alone yields no text.
      size_t end = meta_.find('\0');
      if (end != std::string::npos) meta_.resize(end);
      if (!meta_.empty()) metas.push_back(meta_);
      meta_.clear();
    }
  }
}

bool isHttpUrl(std::string_view url) { return startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://"); }

// The order decides: a playlist type wins, then the extension, then the body. A ".pls" address
// served as audio/mpeg is therefore still a playlist, while other audio types never have their
// first bytes examined.
PlaylistKind playlistKind(std::string_view contentType, std::string_view url, std::string_view firstBytes) {
  std::string_view type = trim(contentType.substr(0, contentType.find(';')));
  if (startsWithNoCase(type, "audio/x-scpls") || startsWithNoCase(type, "application/pls")) return PlaylistKind::Pls;
  if (startsWithNoCase(type, "audio/x-mpegurl") || startsWithNoCase(type, "audio/mpegurl") ||
      startsWithNoCase(type, "application/x-mpegurl") || startsWithNoCase(type, "application/vnd.apple.mpegurl"))
    return PlaylistKind::M3u;
  std::string_view path = urlPath(url);
  if (endsWithNoCase(path, ".pls")) return PlaylistKind::Pls;
  if (endsWithNoCase(path, ".m3u") || endsWithNoCase(path, ".m3u8")) return PlaylistKind::M3u;
  // Servers that send playlists as text/plain or without a type: look at the start of the body.
  if (startsWithNoCase(type, "audio/") || startsWithNoCase(type, "application/ogg")) return PlaylistKind::None;
  std::string_view start = firstBytes;
  // Skips a UTF-8 byte order mark, which trim would leave in place and which would hide the marker
  // behind it.
  if (start.size() >= 3 && static_cast<uint8_t>(start[0]) == 0xEF && static_cast<uint8_t>(start[1]) == 0xBB &&
      static_cast<uint8_t>(start[2]) == 0xBF)
    start.remove_prefix(3);
  start = trim(start);
  if (startsWithNoCase(start, "[playlist]")) return PlaylistKind::Pls;
  if (startsWithNoCase(start, "#EXTM3U")) return PlaylistKind::M3u;
  return PlaylistKind::None;
}

std::vector<std::string> parsePlaylist(std::string_view body, PlaylistKind kind) {
  std::vector<std::string> entries;
  if (kind == PlaylistKind::None) return entries;
  body = body.substr(0, kMaxPlaylistBytes);
  size_t pos = 0;
  while (pos < body.size() && entries.size() < kMaxPlaylistEntries) {
    // Either character ends a line, so "\r\n" yields an extra empty line, which both formats below
    // ignore.
    size_t end = body.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = trim(body.substr(pos, end - pos));
    pos = end + 1;
    std::string_view url;
    if (kind == PlaylistKind::Pls) {
      // FileN=url
      if (!startsWithNoCase(line, "File")) continue;
      size_t eq = line.find('=');
      if (eq == std::string_view::npos) continue;
      // The part between "File" and "=" must be all digits: "File1=" passes, "File=" and
      // "Filename=" do not. The number is not used for sorting; entries keep the order of the
      // text.
      std::string_view number = line.substr(4, eq - 4);
      if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        continue;
      url = trim(line.substr(eq + 1));
    } else {
      if (line.empty() || line.front() == '#') continue;
      url = line;
    }
    if (!isHttpUrl(url)) continue;  // other schemes (file:, ftp:...) are never followed
    // trim has removed the outer spaces; a URL with a space or control character inside is dropped
    // whole.
    if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; }))
      continue;
    entries.emplace_back(url);
  }
  return entries;
}

std::optional<std::vector<std::string>> parseCommentPacket(std::string_view packet) {
  size_t at;
  if (packet.size() >= 7 && packet.substr(0, 7) == std::string_view("\x03vorbis", 7)) at = 7;
  else if (packet.size() >= 8 && packet.substr(0, 8) == "OpusTags") at = 8;
  else return std::nullopt;
  // at never exceeds the packet size, so this subtraction cannot wrap. The length checks below
  // compare against what remains for the same reason: adding a 32-bit length to at could overflow
  // where size_t is 32 bits.
  if (packet.size() - at < 4) return std::nullopt;
  uint32_t vendor = le32(packet, at);
  at += 4;
  if (vendor > packet.size() - at) return std::nullopt;
  at += vendor;
  if (packet.size() - at < 4) return std::nullopt;
  uint32_t count = le32(packet, at);
  at += 4;
  std::vector<std::string> comments;
  // The count comes from the packet, so nothing is reserved from it. Each round consumes at least
  // four bytes or fails, which ends the loop however large the count is. Past kMaxComments kept
  // entries the rest is left unread.
  for (uint32_t i = 0; i < count && comments.size() < kMaxComments; ++i) {
    if (packet.size() - at < 4) return std::nullopt;
    uint32_t length = le32(packet, at);
    at += 4;
    if (length > packet.size() - at) return std::nullopt;
    std::string comment(packet.substr(at, length));
    at += length;
    // A NUL would cut the string short in the tag block: keep what comes before it.
    if (size_t nul = comment.find('\0'); nul != std::string::npos) comment.resize(nul);
    if (!comment.empty()) comments.push_back(std::move(comment));
  }
  return comments;
}

bool OggCommentReader::feed(const uint8_t* data, size_t size) {
  pending_.append(reinterpret_cast<const char*>(data), size);
  return parsePages();
}

// Empties the packet in either case. One that does not parse leaves the previous comments in
// place.
bool OggCommentReader::takePacket(std::string& packet) {
  auto parsed = parseCommentPacket(packet);
  packet.clear();
  if (!parsed) return false;
  comments_ = std::move(*parsed);
  return true;
}

// Walks the whole pages in pending_ with at as the offset of the first unconsumed byte. An
// incomplete page stops the walk with at on its start, so the next feed tries it again from there.
bool OggCommentReader::parsePages() {
  bool changed = false;
  size_t at = 0;
  for (;;) {
    // Find the next capture pattern; garbage before it is dropped.
    size_t sync = pending_.find("OggS", at);
    if (sync == std::string::npos) {
      // Keeps three bytes, because a capture pattern may be split between feeds: "Ogg" now and "S"
      // next time.
      at = pending_.size() >= 3 ? pending_.size() - 3 : 0;
      break;
    }
    at = sync;
    if (pending_.size() - at < 27) break;
    const auto* page = reinterpret_cast<const uint8_t*>(pending_.data() + at);
    if (page[4] != 0) {  // not version 0: not a page after all
      at += 1;
      continue;
    }
    // The 27-byte header is followed by one length byte per segment, and the body size is their
    // sum. With 255 segments of 255 bytes a page is at most 27 + 255 + 65025 = 65307 bytes, which
    // bounds how long an incomplete page can be waited for.
    size_t segments = page[26];
    if (pending_.size() - at < 27 + segments) break;
    size_t bodySize = 0;
    for (size_t i = 0; i < segments; ++i) bodySize += page[27 + i];
    if (pending_.size() - at < 27 + segments + bodySize) break;
    bool continued = (page[5] & 1) != 0;
    // A page that does not continue a packet drops whatever was half gathered; otherwise the state
    // of the last page carries on.
    if (!continued) {
      gathering_ = false;
      skipping_ = false;
      packet_.clear();
    }
    const char* body = pending_.data() + at + 27 + segments;
    size_t offset = 0;
    for (size_t i = 0; i < segments; ++i) {
      size_t lace = page[27 + i];
      if (!gathering_ && !skipping_) {
        // The first bytes of a packet say whether it is a comment header worth gathering.
        char first = lace > 0 ? body[offset] : 0;
        // Only a cheap first guess: an "OpusHead" packet passes as well and is turned down later
        // by takePacket.
        if (first == 0x03 || first == 'O') gathering_ = true;
        else skipping_ = true;
      }
      if (gathering_) {
        // An oversized packet is skipped to its end, so that its remaining segments are not
        // mistaken for a new one.
        if (packet_.size() + lace > kMaxCommentPacket) {
          gathering_ = false;
          skipping_ = true;
          packet_.clear();
        } else {
          packet_.append(body + offset, lace);
        }
      }
      offset += lace;
      // A segment of 255 means that more follows, maybe on the next page. A packet of 600 bytes is
      // stored as 255, 255, 90, and one of 510 as 255, 255, 0.
      if (lace < 255) {  // the packet ends here
        // takePacket stands first so that it runs even when changed is already true.
        if (gathering_) changed = takePacket(packet_) || changed;
        gathering_ = skipping_ = false;
        packet_.clear();
      }
    }
    at += 27 + segments + bodySize;
  }
  // Erased only after the loop, since page and body point into this buffer.
  pending_.erase(0, at);
  return changed;
}

std::optional<ProxySetting> parseProxy(std::string_view text) {
  if (text.empty() || text.size() > 255) return std::nullopt;
  for (char c : text)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f || c == '/' || c == '\\') return std::nullopt;
  ProxySetting proxy;
  // The last "@" separates the credentials and the first ":" splits them, so a password may
  // contain both: "u:p@q:r@host:8080" gives user "u" and password "p@q:r".
  size_t at = text.rfind('@');
  std::string_view host = text;
  if (at != std::string_view::npos) {
    std::string_view credentials = text.substr(0, at);
    host = text.substr(at + 1);
    size_t colon = credentials.find(':');
    proxy.user = std::string(credentials.substr(0, colon));
    if (colon != std::string_view::npos) proxy.password = std::string(credentials.substr(colon + 1));
    proxy.hasCredentials = true;
  }
  size_t colon = host.rfind(':');
  if (host.empty() || colon == 0 || host.find('@') != std::string_view::npos) return std::nullopt;
  if (colon != std::string_view::npos) {
    std::string_view port = host.substr(colon + 1);
    // The port is optional, but a colon must be followed by one. Five digits at most also keep
    // std::stoul from throwing.
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      return std::nullopt;
    if (std::stoul(std::string(port)) > 65535) return std::nullopt;
  }
  proxy.hostPort = std::string(host);
  return proxy;
}

}  // namespace platform::audio::net
