/*
 * Serves mono float samples out of a looping ring of 16-bit frames that a capture stream keeps
 * filling. Opening looks the description up in the device map, starts a stream on the identity
 * found there and resets the read offset. Blocking reads then follow that offset round the ring,
 * sleeping until enough bytes lie past it, while a peek works back from the capture position and
 * leaves the offset alone. One mutex guards the buffer and the offset, and a read keeps it through
 * its sleeps, so opening, closing and peeking wait for a read in progress.
 */
#include "identifier/capture/CaptureSource.h"

#include "platform/pulse/PulseCapture.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

namespace soniqa {

const char* const kPrimaryCaptureDevice = "Primary Sound Capture Driver";

namespace {

// Converts the 16-bit little-endian frames of one ring piece.
float* convertPiece(const uint8_t* bytes, uint32_t count, float* out) {
  // Low byte first: the bytes FF 7F give 32767, which becomes 1.0, and 00 80 give -32768. The
  // advanced out pointer is returned so that a second piece can continue where the first stopped.
  for (uint32_t i = 0; i < count; ++i) {
    auto frame = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    *out++ = CaptureSource::toFloat(frame);
  }
  return out;
}

constexpr auto kStallLimit = std::chrono::seconds(5);  // as long as the ring

void sleepMilliseconds(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

CaptureSource::CaptureSource() = default;

// A null buffer leaves the source closed, so reads answer -1.
CaptureSource::CaptureSource(std::unique_ptr<platform::pulse::CaptureBuffer> buffer) : buffer_(std::move(buffer)) {
  if (buffer_) {
    sampleRate = kSampleRate;
    isOpen = true;
  }
}

CaptureSource::~CaptureSource() { close(); }

// The caller must hold the mutex, which is not recursive; that is why open calls this and not
// close.
void CaptureSource::releaseBuffer() {
  buffer_.reset();
  isOpen = false;
}

void CaptureSource::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  releaseBuffer();
}

DeviceList CaptureSource::listDevices() {
  std::vector<platform::pulse::Source> sources;
  DeviceList devices;
  // The primary entry is added only when the server reports at least one source, so an empty
  // result means there is nothing to record from.
  if (platform::pulse::listSources(sources) != 0 || sources.empty()) return devices;
  devices.push_back(kPrimaryCaptureDevice);
  for (const auto& source : sources) devices.push_back(source.description);
  return devices;
}

DeviceMap CaptureSource::mapDevices() {
  std::vector<platform::pulse::Source> sources;
  DeviceMap devices;
  if (platform::pulse::listSources(sources) != 0 || sources.empty()) return devices;
  devices[kPrimaryCaptureDevice] = "";
  // A later source with the same description replaces the earlier one.
  for (const auto& source : sources) devices[source.description] = source.name;
  return devices;
}

int CaptureSource::defaultDeviceName(std::string& out) {
  std::string defaultSource;
  if (int r = platform::pulse::defaultSourceName(defaultSource)) return r;
  // The map is ordered by description, so the first match is the bytewise smallest description.
  for (const auto& [description, identity] : mapDevices()) {
    if (identity == defaultSource) {
      out = description;
      return 0;
    }
  }
  return -1;
}

int CaptureSource::open(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The old stream goes before the new name is looked up, so a failed open leaves the source
  // closed.
  if (isOpen) releaseBuffer();
  DeviceMap devices = mapDevices();
  auto device = devices.find(name);
  if (device == devices.end()) return -1;

  std::unique_ptr<platform::pulse::CaptureStream> stream;
  if (int r = platform::pulse::CaptureStream::open(device->second, kSampleRate, 1, kRingBytes, stream)) return r;
  buffer_ = std::move(stream);
  readOffset_ = 0;
  sampleRate = kSampleRate;
  isOpen = true;
  return 0;
}

// Sleeps until the ring holds bytes captured past readOffset, for as long as the missing bytes need
// to arrive plus a millisecond, instead of spinning.
int CaptureSource::waitForBytes(uint32_t bytes) {
  auto lastProgress = std::chrono::steady_clock::now();
  // No ring offset reaches this value, so the first pass always counts as progress.
  uint32_t lastPosition = UINT32_MAX;
  for (;;) {
    uint32_t position = 0;
    if (int r = buffer_->currentPosition(position)) return r;
    // A capture that stopped moving (a stalled server) would otherwise hold the mutex, and with it
    // the user-interface thread's next open, for ever.
    auto now = std::chrono::steady_clock::now();
    // The limit runs from the last movement, not from the start of the wait, so a slow but moving
    // capture never times out.
    if (position != lastPosition) {
      lastPosition = position;
      lastProgress = now;
    } else if (now - lastProgress > kStallLimit) {
      return platform::pulse::timedOut();
    }
    uint64_t available = position;
    // A position behind the read offset has wrapped. With the offset at 440000 and the position at
    // 1000, available becomes 442000; a request for 2048 bytes needs 442048, so 48 are missing and
    // the sleep is 1 ms. Equal offsets count as nothing new, not as a full ring.
    if (available < readOffset_) available += kRingBytes;
    if (available >= uint64_t(readOffset_) + bytes) return 0;
    uint64_t missing = uint64_t(readOffset_) + bytes - available;
    sleepMilliseconds(static_cast<uint32_t>(1 + missing * 1000 / kBytesPerSecond));
  }
}

int CaptureSource::copyFrames(uint32_t offset, uint32_t bytes, float* out) {
  platform::pulse::Pieces pieces;
  if (int r = buffer_->lock(offset, bytes, pieces)) return r;
  // A range that crosses the ring's end comes back in two pieces, converted one after the other
  // into out.
  out = convertPiece(pieces.first, pieces.firstBytes / kBlockAlign, out);
  convertPiece(pieces.second, pieces.secondBytes / kBlockAlign, out);
  return buffer_->unlock(pieces);
}

int CaptureSource::read(int count, float* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!isOpen) return -1;
  while (count > 0) {
    int chunk = std::min(count, kChunkFrames);
    auto bytes = static_cast<uint32_t>(chunk * kBlockAlign);
    if (int r = waitForBytes(bytes)) return r;
    if (int r = copyFrames(readOffset_, bytes, out)) return r;
    out += chunk;
    count -= chunk;
    // Advances only after a successful copy, wrapping at the ring's end: 440000 + 2048 becomes
    // 1048. If a later chunk fails, the earlier ones stay consumed.
    readOffset_ = (readOffset_ + bytes) % kRingBytes;
  }
  return 0;
}

int CaptureSource::skipToNow() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!isOpen) return -1;
  uint32_t position = 0;
  if (int r = buffer_->currentPosition(position)) return r;
  readOffset_ = position;
  return 0;
}

int CaptureSource::peek(int count, int stride, float* out) {
  if (count <= 0) return 0;
  // Zeroed before any early return, so a closed source or a failed call shows as silence.
  std::fill(out, out + count, 0.0f);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!isOpen) return 0;
  // The frames asked for must fit in the ring; anything else is a caller's mistake.
  if (stride < 1 || int64_t(count) * stride > kRingFrames) return platform::pulse::invalidArgument();

  uint32_t position = 0;
  if (int r = buffer_->currentPosition(position)) return r;
  const uint32_t readCursor = position / kBlockAlign;
  const uint32_t frames = static_cast<uint32_t>(count) * static_cast<uint32_t>(stride);
  // Adding the ring size first keeps the unsigned subtraction from going below zero. For 400
  // samples at stride 4 and a cursor at frame 100, the start is (100 + 220500 - 1600) % 220500 =
  // 219000.
  const uint32_t firstFrame = (readCursor + kRingFrames - frames) % kRingFrames;

  platform::pulse::Pieces pieces;
  if (int r = buffer_->lock(firstFrame * kBlockAlign, frames * kBlockAlign, pieces)) return r;
  for (int k = 0; k < count; ++k) {
    uint32_t index = static_cast<uint32_t>(k) * static_cast<uint32_t>(stride);  // frames after the oldest
    uint32_t firstFrames = pieces.firstBytes / kBlockAlign;
    const uint8_t* frame = index < firstFrames ? pieces.first + index * kBlockAlign
                                               : pieces.second + (index - firstFrames) * kBlockAlign;
    out[k] = toFloat(static_cast<int16_t>(static_cast<uint16_t>(frame[0] | (frame[1] << 8))));
  }
  // Samples are already in out by now, so a failed unlock has to clear them again.
  if (int r = buffer_->unlock(pieces)) {
    std::fill(out, out + count, 0.0f);
    return r;
  }
  return 0;
}

}  // namespace soniqa
