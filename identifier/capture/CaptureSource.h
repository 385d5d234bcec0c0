// The sound card's input: a looping 5-second ring of mono 16-bit frames at 44100 Hz, filled by the
// capture stream of the chosen PulseAudio source, read with a blocking read (fingerprint) and a
// non-blocking peek (waveform display).
#pragma once

#include "identifier/capture/AudioSource.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::pulse {
class CaptureBuffer;
}

namespace soniqa {

// Description of a capture device -> the identity used to open it. The primary capture device (the
// server's default source, whatever it is at the time) has the empty identity.
using DeviceMap = std::map<std::string, std::string>;
using DeviceList = std::vector<std::string>;

// Description under which the server's default source is listed first.
extern const char* const kPrimaryCaptureDevice;

class CaptureSource : public AudioSource {
 public:
  static constexpr int kSampleRate = 44100;
  static constexpr int kBlockAlign = 2;                       // bytes per frame
  static constexpr uint32_t kBytesPerSecond = 88200;
  static constexpr uint32_t kRingBytes = 441000;              // exactly 5 seconds
  static constexpr uint32_t kRingFrames = kRingBytes / kBlockAlign;  // 220500
  static constexpr int kChunkFrames = 1024;

  CaptureSource();
  ~CaptureSource() override;
  CaptureSource(const CaptureSource&) = delete;
  CaptureSource& operator=(const CaptureSource&) = delete;

  // Opens the device whose description equals name exactly and starts capturing. Returns 0, -1 when
  // no such device exists, or a platform error code. An open source is closed first.
  int open(const std::string& name);
  void close();

  // Blocks until count frames past the read offset are captured, copying them in chunks of at most
  // 1024 frames. Returns 0, -1 when not open, or a platform error code, among them a time-out when
  // the capture has not moved for 5 seconds.
  int read(int count, float* out) override;
  int skipToNow() override;
  // Copies count frames, every stride-th one, ending at the newest captured frame; never waits for
  // sound. A closed source yields zeros and 0; after an error out holds zeros.
  int peek(int count, int stride, float* out);

  // Devices in the server's order, the primary capture device first; empty when there is none.
  static DeviceList listDevices();
  static DeviceMap mapDevices();
  // Description of the server's default source. Returns 0, -1 when no device matches, or a platform
  // error code.
  static int defaultDeviceName(std::string& out);

  // Frames converted by dividing by 32767 (so -32768 gives slightly less than -1).
  static float toFloat(int16_t frame) { return static_cast<float>(frame / 32767.0); }

 protected:
  // The ring the stream fills; tests hand in one they drive themselves.
  explicit CaptureSource(std::unique_ptr<platform::pulse::CaptureBuffer> buffer);

 private:
  void releaseBuffer();
  int waitForBytes(uint32_t bytes);
  int copyFrames(uint32_t offset, uint32_t bytes, float* out);

  std::mutex mutex_;
  std::unique_ptr<platform::pulse::CaptureBuffer> buffer_;
  uint32_t readOffset_ = 0;
};

}  // namespace soniqa
