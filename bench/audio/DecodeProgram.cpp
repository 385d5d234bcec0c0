// lirano_decode_file FILE: decodes one file to nothing through the engine, the way the player's
// conversion does (decode-only stream, 16-bit samples), and exits. A whole process, so it can be timed
// against a whole `ffmpeg -i FILE -f null -` (start-up and library loading included on both sides).
#include "platform/audio/bass.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: lirano_decode_file FILE\n");
    return 2;
  }
  if (!BASS_Init(0, 44100, 0, nullptr)) return 1;
  BASS_PluginLoad((std::string(LIRANO_APP_DIR) + "/Plug-ins/bassffmpeg.so").c_str(), 0);
  HSTREAM s = BASS_StreamCreateFile(argv[1], 0, 0, BASS_STREAM_DECODE);
  if (!s) {
    std::fprintf(stderr, "cannot open %s (error %d)\n", argv[1], BASS_ErrorGetCode());
    return 1;
  }
  std::vector<char> buffer(1 << 16);
  unsigned long long bytes = 0;
  for (;;) {
    const DWORD n = BASS_ChannelGetData(s, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == static_cast<DWORD>(-1)) break;
    bytes += n;
  }
  BASS_StreamFree(s);
  BASS_Free();
  return bytes > 0 ? 0 : 1;
}
