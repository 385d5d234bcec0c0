#include "platform/audio/decode/Mpg123Source.h"

#include "platform/audio/bass.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mpg123.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

namespace platform::audio {
namespace {

constexpr int kPreFrames = 10;  // bit reservoir and filter history after a seek: decoded, then dropped

// The bytes of the input: a window of a regular file, or memory. The decoder asks for a frame's
// header and then its body, a few hundred bytes at a time, and its length scan reads every header:
// a file is read ahead in blocks, so that a ten-minute file costs hundreds of reads, not ~90,000.
struct Bytes {
  static constexpr size_t kBlock = 64 * 1024;
  int fd = -1;
  const uint8_t* memory = nullptr;
  int64_t base = 0;
  int64_t size = 0;
  int64_t pos = 0;
  std::unique_ptr<uint8_t[]> block;  // the file's bytes from blockStart (positions relative to base)
  int64_t blockStart = 0;
  int64_t blockLength = 0;
  ~Bytes() {
    if (fd >= 0) ::close(fd);
  }
  ssize_t read(void* buf, size_t count) {
    const int64_t left = size - pos;
    if (left <= 0) return 0;
    const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(count)));
    if (memory) {
      std::memcpy(buf, memory + pos, want);
      pos += static_cast<int64_t>(want);
      return static_cast<ssize_t>(want);
    }
    if (want >= kBlock) {  // large reads go straight to the caller
      const ssize_t n = readFileAt(pos, buf, want);
      pos += n;
      return n;
    }
    if (pos < blockStart || pos >= blockStart + blockLength) {
      if (!block) block = std::make_unique<uint8_t[]>(kBlock);
      blockStart = pos;
      blockLength = readFileAt(pos, block.get(), static_cast<size_t>(std::min<int64_t>(left, kBlock)));
      if (blockLength == 0) return 0;
    }
    const size_t take = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), blockStart + blockLength - pos));
    std::memcpy(buf, block.get() + (pos - blockStart), take);
    pos += static_cast<int64_t>(take);
    return static_cast<ssize_t>(take);
  }
  off_t seek(off_t offset, int whence) {
    int64_t target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? pos + offset : size + offset;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
    if (target < 0) return -1;
    pos = target;
    return static_cast<off_t>(pos);
  }

 private:
  // Reads at a position of the window; the reading position is the caller's to move.
  ssize_t readFileAt(int64_t at, void* buf, size_t want) const {
    for (;;) {
      const ssize_t n = ::pread(fd, buf, want, base + at);
      if (n < 0 && errno == EINTR) continue;
      return std::max<ssize_t>(n, 0);  // a read error ends the data like the end of the file
    }
  }
};

ssize_t readBytes(void* handle, void* buf, size_t count) { return static_cast<Bytes*>(handle)->read(buf, count); }
off_t seekBytes(void* handle, off_t offset, int whence) { return static_cast<Bytes*>(handle)->seek(offset, whence); }

int openBytes(const MediaInput& input, Bytes& b) {
  if (input.path.empty()) {
    if (!input.data || input.size == 0 || input.size > static_cast<uint64_t>(INT64_MAX)) return BASS_ERROR_FILEFORM;
    b.memory = static_cast<const uint8_t*>(input.data);
    b.size = static_cast<int64_t>(input.size);
    return BASS_OK;
  }
  b.fd = ::open(input.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (b.fd < 0) return BASS_ERROR_FILEOPEN;
  struct stat st {};
  if (::fstat(b.fd, &st) != 0 || !S_ISREG(st.st_mode)) return BASS_ERROR_FILEOPEN;
  if (input.offset > static_cast<uint64_t>(st.st_size)) return BASS_ERROR_ILLPARAM;
  b.base = static_cast<int64_t>(input.offset);
  b.size = st.st_size - b.base;
  if (input.length && input.length < static_cast<uint64_t>(b.size)) b.size = static_cast<int64_t>(input.length);
  return b.size == 0 ? BASS_ERROR_EMPTY : BASS_OK;
}

// An MPEG audio frame header: its length in bytes, or 0 when the four bytes are not one.
int frameLength(const uint8_t* h) {
  if (h[0] != 0xff || (h[1] & 0xe0) != 0xe0) return 0;
  const int version = (h[1] >> 3) & 3;  // 0 = 2.5, 2 = 2, 3 = 1
  const int layer = (h[1] >> 1) & 3;    // 1 = III, 2 = II, 3 = I
  const int bitrateIndex = h[2] >> 4;
  const int rateIndex = (h[2] >> 2) & 3;
  if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return 0;
  static const int kBitrates[2][3][15] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  static const int kRates[3] = {44100, 48000, 32000};
  const bool mpeg1 = version == 3;
  const int rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const int bitrate = kBitrates[mpeg1 ? 0 : 1][3 - layer][bitrateIndex] * 1000;
  const int padding = (h[2] >> 1) & 1;
  if (layer == 3) return (12 * bitrate / rate + padding) * 4;
  return (layer == 1 && !mpeg1 ? 72 : 144) * bitrate / rate + padding;
}

// Plainly MPEG audio: an ID3v2 tag, or a frame header at the start that the next one follows.
bool looksLikeMpegAudio(Bytes& b) {
  uint8_t head[4096];
  const ssize_t n = b.read(head, sizeof head);
  b.pos = 0;
  if (n >= 10 && std::memcmp(head, "ID3", 3) == 0) return true;
  if (n < 4) return false;
  const int first = frameLength(head);
  if (first <= 0) return false;
  if (first + 4 > n) return false;
  return frameLength(head + first) > 0 && ((head[first + 1] & 0x1e) == (head[1] & 0x1e));
}

void initLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
#if MPG123_API_VERSION < 46
    mpg123_init();
#endif
  });
}

class Mpg123Source final : public PcmSource {
 public:
  ~Mpg123Source() override {
    if (handle_) {
      mpg123_close(handle_);
      mpg123_delete(handle_);
    }
  }

  int open(std::unique_ptr<Bytes> bytes) {
    bytes_ = std::move(bytes);
    initLibrary();
    handle_ = mpg123_new(nullptr, nullptr);
    if (!handle_) return BASS_ERROR_FILEFORM;
    mpg123_param(handle_, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_FORCE_FLOAT, 0);
    mpg123_param(handle_, MPG123_PREFRAMES, kPreFrames, 0);
    mpg123_format_none(handle_);
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i) mpg123_format(handle_, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    if (mpg123_replace_reader_handle(handle_, readBytes, seekBytes, nullptr) != MPG123_OK) return BASS_ERROR_FILEFORM;
    if (mpg123_open_handle(handle_, bytes_.get()) != MPG123_OK) return BASS_ERROR_FILEFORM;
    long rate = 0;
    int chans = 0, encoding = 0;
    if (mpg123_getformat(handle_, &rate, &chans, &encoding) != MPG123_OK || encoding != MPG123_ENC_FLOAT_32)
      return BASS_ERROR_FILEFORM;
    // Every later frame comes out in the first one's format (mpg123 mixes or duplicates channels).
    mpg123_format_none(handle_);
    mpg123_format(handle_, rate, chans, MPG123_ENC_FLOAT_32);
    mpg123_frameinfo frame{};
    if (mpg123_info(handle_, &frame) != MPG123_OK) return BASS_ERROR_FILEFORM;
    info_.rate = static_cast<uint32_t>(rate);
    info_.chans = static_cast<uint32_t>(chans);
    info_.origres = 0;  // lossy: no source resolution
    info_.ctype = frame.layer == 1 ? BASS_CTYPE_STREAM_MP1 : frame.layer == 2 ? BASS_CTYPE_STREAM_MP2 : BASS_CTYPE_STREAM_MP3;
    info_.bitrate = frame.bitrate > 0 ? static_cast<uint32_t>(frame.bitrate) * 1000 : 0;
    // The exact length: a scan of the frames (no decoding), which also indexes them for exact seeks.
    if (mpg123_scan(handle_) != MPG123_OK) return BASS_ERROR_FILEFORM;
    const off_t length = mpg123_length(handle_);
    if (length <= 0) return BASS_ERROR_FILEFORM;
    info_.lengthFrames = length;
    // Prove that the data decodes (the start of a truncated or bogus file does not).
    if (!decodeFrame()) return BASS_ERROR_FILEFORM;
    firstFrameStart_ = static_cast<uint64_t>(std::max<off_t>(0, mpg123_tell_stream(handle_)));
    return BASS_OK;
  }

  const PcmInfo& info() const override { return info_; }

  int64_t read(float* out, int64_t frames) override {
    int64_t done = 0;
    while (done < frames) {
      if (pendingFrames_ == 0 && !decodeFrame()) break;
      const int64_t take = std::min<int64_t>(frames - done, static_cast<int64_t>(pendingFrames_));
      std::memcpy(out + done * info_.chans, pending_, static_cast<size_t>(take) * info_.chans * sizeof(float));
      pending_ += take * info_.chans;
      pendingFrames_ -= static_cast<size_t>(take);
      done += take;
    }
    return done;
  }

  bool seek(uint64_t frame) override {
    if (frame > static_cast<uint64_t>(info_.lengthFrames)) return false;
    pendingFrames_ = 0;
    ended_ = false;
    if (frame == static_cast<uint64_t>(info_.lengthFrames)) {
      ended_ = true;  // the end is a valid position with nothing after it
      return true;
    }
    const off_t at = mpg123_seek(handle_, static_cast<off_t>(frame), SEEK_SET);
    return at >= 0;
  }

  uint64_t filePosition(uint32_t mode) const override {
    const uint64_t size = static_cast<uint64_t>(bytes_->size);
    switch (mode) {
      case BASS_FILEPOS_CURRENT: return std::min<uint64_t>(static_cast<uint64_t>(bytes_->pos), size);
      case BASS_FILEPOS_DOWNLOAD:
      case BASS_FILEPOS_END: return size;
      case BASS_FILEPOS_START: return firstFrameStart_;
      default: return UINT64_MAX;
    }
  }

 private:
  // The next decoded block into pending_; false at the end (or where the data breaks beyond repair).
  bool decodeFrame() {
    while (!ended_) {
      off_t num = 0;
      unsigned char* audio = nullptr;
      size_t bytes = 0;
      const int rc = mpg123_decode_frame(handle_, &num, &audio, &bytes);
      if (rc == MPG123_OK || rc == MPG123_NEW_FORMAT) {
        if (bytes == 0) continue;
        pending_ = reinterpret_cast<const float*>(audio);
        pendingFrames_ = bytes / (sizeof(float) * info_.chans);
        if (pendingFrames_ > 0) return true;
        continue;
      }
      ended_ = true;  // MPG123_DONE, or an error it could not resync past
    }
    return false;
  }

  std::unique_ptr<Bytes> bytes_;
  mpg123_handle* handle_ = nullptr;
  PcmInfo info_;
  const float* pending_ = nullptr;  // inside mpg123's frame buffer, valid until the next decode
  size_t pendingFrames_ = 0;
  bool ended_ = false;
  uint64_t firstFrameStart_ = 0;
};

}  // namespace

int openMpg123Source(const MediaInput& input, std::unique_ptr<PcmSource>& out) {
  if (input.stream) return BASS_ERROR_FILEFORM;
  auto bytes = std::make_unique<Bytes>();
  const int rc = openBytes(input, *bytes);
  if (rc != BASS_OK) return rc == BASS_ERROR_FILEOPEN ? rc : BASS_ERROR_FILEFORM;
  if (!looksLikeMpegAudio(*bytes)) return BASS_ERROR_FILEFORM;
  auto source = std::make_unique<Mpg123Source>();
  if (source->open(std::move(bytes)) != BASS_OK) return BASS_ERROR_FILEFORM;
  out = std::move(source);
  return BASS_OK;
}

}  // namespace platform::audio
