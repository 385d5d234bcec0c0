// libFuzzer target: any bytes as what a radio server sends: header lines, an ICY body with metadata
// blocks (the block size from the first bytes), Ogg pages with comment headers, playlists, proxy texts.
#include "platform/audio/net/NetParse.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform::audio::net;
  const std::string text = size ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
  // Header lines.
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size() && lines.size() < kMaxHeaderLines) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(stripLineEnd(std::string_view(text).substr(pos, end - pos)));
    pos = end + 1;
  }
  int code = 0;
  for (const std::string& line : lines) (void)parseStatusLine(line, &code);
  (void)parseBitRate(headerValue(lines, "icy-br"));
  size_t metaint = parseMetaInt(headerValue(lines, "icy-metaint"));
  if (metaint > kMaxMetaInt) __builtin_trap();
  // An ICY body, fed in uneven pieces.
  IcyDemux icy(size > 0 ? 1 + data[0] % 64 : 16);
  std::string audio;
  std::vector<std::string> metas;
  for (size_t at = 0; at < size;) {
    size_t piece = std::min<size_t>(size - at, 1 + (at * 7) % 97);
    icy.feed(data + at, piece, audio, metas);
    at += piece;
  }
  for (const std::string& m : metas)
    if (m.size() > 255 * 16) __builtin_trap();
  // Ogg pages.
  OggCommentReader ogg;
  for (size_t at = 0; at < size; at += 333) ogg.feed(data + at, std::min<size_t>(333, size - at));
  (void)parseCommentPacket(text);
  // Playlists.
  for (PlaylistKind kind : {PlaylistKind::Pls, PlaylistKind::M3u}) {
    auto entries = parsePlaylist(text, kind);
    if (entries.size() > kMaxPlaylistEntries) __builtin_trap();
    for (const std::string& e : entries)
      if (!isHttpUrl(e)) __builtin_trap();
  }
  (void)playlistKind(text.substr(0, 40), text, text.substr(0, 16));
  // Proxy texts.
  if (auto proxy = parseProxy(text); proxy && proxy->hostPort.empty()) __builtin_trap();
  return 0;
}
