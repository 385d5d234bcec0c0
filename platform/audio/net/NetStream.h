// URL streams: a download thread (libcurl) fills a byte buffer, FFmpeg decodes from that buffer on a
// decoder thread of its own into a short PCM queue, and the mixer takes from the queue without ever
// waiting for the network (a starved stream plays silence until data comes or the download ends).
#pragma once

#include "platform/audio/bass.h"
#include "platform/audio/decode/PcmSource.h"

#include <memory>
#include <optional>
#include <string>

namespace platform::audio {

struct NetSettings {
  std::string agent;                 // user agent; empty = curl's own
  std::optional<std::string> proxy;  // nullopt = no proxy; "" = the system's; else "[user:pass@]host:port"
  uint32_t timeoutMs = 5000;         // connect, answer and stall time-out
  uint32_t bufferMs = 10000;         // download buffer length in time of the stream's bit rate
  uint32_t playlist = 0;             // 0 = playlists are not followed
  uint32_t prebufferPercent = 0;     // of the download buffer, filled before the stream is handed out
};

struct NetRequest {
  std::string url;
  DWORD flags = 0;
  DOWNLOADPROC* proc = nullptr;
  void* user = nullptr;
};

class NetSource;

// Connects and opens the decoder. BASS_OK and the source, or a BASS_ERROR_xxx code.
int openNetSource(const NetRequest& request, const NetSettings& settings, std::unique_ptr<NetSource>& out);

class NetSource : public PcmSource {
 public:
  // The handle of the channel the source was given to: metadata syncs go to it from then on.
  virtual void attach(DWORD handle) = 0;
};

}  // namespace platform::audio
