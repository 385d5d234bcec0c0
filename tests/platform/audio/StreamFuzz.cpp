// Fuzz target: arbitrary bytes as an audio file in memory, through stream creation, decoding and
// seeking (built-in formats and, when it is built, the FFmpeg plug-in).
#include "platform/audio/bass.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

bool setUpEngine() {
  BASS_Init(0, 44100, 0, nullptr);
  BASS_PluginLoad((std::string(LIRANO_APP_DIR) + "/Plug-ins/bassffmpeg.so").c_str(), 0);
  return true;
}

void decodeSome(HSTREAM s, int blocks) {
  std::vector<uint8_t> buffer(8192);
  for (int i = 0; i < blocks; ++i)
    if (BASS_ChannelGetData(s, buffer.data(), static_cast<DWORD>(buffer.size())) == static_cast<DWORD>(-1)) break;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = setUpEngine();
  (void)ready;
  for (DWORD flags : {DWORD{BASS_STREAM_DECODE}, DWORD{BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT}}) {
    HSTREAM s = BASS_StreamCreateMemory(data, size, flags);
    if (!s) continue;
    BASS_CHANNELINFO info{};
    BASS_ChannelGetInfo(s, &info);
    decodeSome(s, 16);
    QWORD length = BASS_ChannelGetLength(s, BASS_POS_BYTE);
    if (length != static_cast<QWORD>(-1)) {
      BASS_ChannelSetPosition(s, length / 2, BASS_POS_BYTE);
      decodeSome(s, 4);
      BASS_ChannelSetPosition(s, length, BASS_POS_BYTE);
      decodeSome(s, 1);
    }
    BASS_StreamGetFilePosition(s, BASS_FILEPOS_CURRENT);
    BASS_StreamFree(s);
  }
  return 0;
}
