// A small PulseAudio layer for capture: the server's sources, its default source, and a record
// stream that fills a looping ring buffer (the shape of a sound card's capture buffer: a ring that
// the device writes continuously and a read position that says how far it has written).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::pulse {

// Errors of this layer are negative and below kErrorBase, so they never collide with a caller's own
// small negative codes: kErrorBase - pa_error (see pulse/error.h).
constexpr int kErrorBase = -1000;
int errorCode(int paError);
// The code for an invalid argument (PA_ERR_INVALID) and for a time-out (PA_ERR_TIMEOUT).
int invalidArgument();
int timedOut();
// Text for a code of this layer ("Connection refused" ...).
std::string errorText(int code);

struct Source {
  std::string name;         // the server's name ("alsa_input.pci-0000_00_1b.0.analog-stereo")
  std::string description;  // what people see ("Built-in Audio Analog Stereo")
};

// The server's sources in the server's order. Returns 0 or an error code.
int listSources(std::vector<Source>& out);
// Name of the server's default source. Returns 0 or an error code.
int defaultSourceName(std::string& out);

// The two pieces of a ring region: the second is empty unless the region wraps past the end.
struct Pieces {
  const uint8_t* first = nullptr;
  uint32_t firstBytes = 0;
  const uint8_t* second = nullptr;
  uint32_t secondBytes = 0;
};

// A looping ring of bytes that a writer fills and readers copy from. The write position is the
// "current read position" of a capture buffer: everything before it is captured.
class CaptureBuffer {
 public:
  explicit CaptureBuffer(uint32_t ringBytes);
  virtual ~CaptureBuffer();
  CaptureBuffer(const CaptureBuffer&) = delete;
  CaptureBuffer& operator=(const CaptureBuffer&) = delete;

  uint32_t size() const { return static_cast<uint32_t>(ring_.size()); }
  // Offset up to which the ring holds captured bytes. Returns 0 or an error code.
  virtual int currentPosition(uint32_t& position);
  // The region of bytes starting at offset (bytes <= size). Returns 0 or an error code.
  virtual int lock(uint32_t offset, uint32_t bytes, Pieces& pieces);
  virtual int unlock(const Pieces& pieces);
  // Appends captured bytes at the write position, wrapping at the end of the ring.
  void append(const void* data, size_t bytes);
  void appendSilence(size_t bytes);

 private:
  std::vector<uint8_t> ring_;
  std::atomic<uint32_t> writePosition_{0};
};

// A record stream of 16-bit little-endian frames from one source into a CaptureBuffer. Capturing
// starts when open succeeds and runs until the object is destroyed.
class CaptureStream : public CaptureBuffer {
 public:
  ~CaptureStream() override;

  // sourceName empty: the server's default source. Returns 0 or an error code.
  static int open(const std::string& sourceName, uint32_t rate, uint8_t channels, uint32_t ringBytes,
                  std::unique_ptr<CaptureStream>& out);
  // Error code of a stream that failed after it started (server gone), or 0.
  int currentPosition(uint32_t& position) override;

 private:
  struct Impl;
  explicit CaptureStream(uint32_t ringBytes);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::pulse
