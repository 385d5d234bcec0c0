// FFmpeg-backed decoding: demuxing through our own byte reader (no FFmpeg protocols, a fixed list
// of demuxers), decoding to interleaved float, and a sample-exact timeline for seeking.
#include "platform/audio/decode/FfmpegSource.h"

#include "platform/audio/bass.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace platform::audio {
namespace {

constexpr int kIoBufferSize = 32768;
// The count is shared by packet and frame errors and goes back to zero with each decoded frame or
// a seek, so scattered damage does not end playback.
constexpr int kMaxConsecutiveErrors = 64;
constexpr uint32_t kMaxChannels = 16;
constexpr int kMinRate = 1000;
constexpr int kMaxRate = 768000;

// ---- Byte readers behind FFmpeg's I/O ----------------------------------------------------------

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  virtual int read(uint8_t* buf, int size) = 0;
  virtual int64_t size() const = 0;
  int64_t tell() const { return pos_; }
  int64_t seek(int64_t offset, int whence) {
    int64_t target = offset;
    if (whence == SEEK_CUR) target = pos_ + offset;
    else if (whence == SEEK_END) target = size() + offset;
    else if (whence != SEEK_SET) return AVERROR(EINVAL);
    // Only negative targets are refused. A position past the end is accepted, and the file and
    // memory readers then report no more data.
    if (target < 0) return AVERROR(EINVAL);
    pos_ = target;
    return pos_;
  }

 protected:
  int64_t pos_ = 0;
};

class FileWindowReader final : public ByteReader {
 public:
  FileWindowReader(int fd, int64_t base, int64_t length) : fd_(fd), base_(base), length_(length) {}
  ~FileWindowReader() override { ::close(fd_); }
  int read(uint8_t* buf, int size) override {
    int64_t left = length_ - pos_;
    if (left <= 0) return 0;
    size_t want = static_cast<size_t>(std::min<int64_t>(left, size));
    for (;;) {
      // pread takes an absolute offset, so the descriptor's own position plays no part. With a
      // base of 1000 and pos_ at 200, reading starts at byte 1200 of the file.
      ssize_t n = ::pread(fd_, buf, want, base_ + pos_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return 0;  // a read error ends the data like the end of the file
      pos_ += n;
      return static_cast<int>(n);
    }
  }
  int64_t size() const override { return length_; }

 private:
  int fd_;
  int64_t base_;
  int64_t length_;
};

class MemoryReader final : public ByteReader {
 public:
  // Keeps only the pointer, so the caller's memory must stay valid for as long as the source that
  // reads it.
  MemoryReader(const void* data, int64_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  int read(uint8_t* buf, int size) override {
    int64_t left = size_ - pos_;
    if (left <= 0) return 0;
    int n = static_cast<int>(std::min<int64_t>(left, size));
    std::memcpy(buf, data_ + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
  }
  int64_t size() const override { return size_; }

 private:
  const uint8_t* data_;
  int64_t size_;
};

class StreamReader final : public ByteReader {
 public:
  // The input is borrowed and not closed here; it has to outlive this reader.
  explicit StreamReader(StreamInput* input) : input_(input) {}
  int read(uint8_t* buf, int size) override {
    int n = input_->read(buf, size);
    if (n > 0) pos_ += n;
    return n > 0 ? n : 0;
  }
  int64_t size() const override { return -1; }

 private:
  StreamInput* input_;
};

int avioRead(void* opaque, uint8_t* buf, int size) {
  int n = static_cast<ByteReader*>(opaque)->read(buf, size);
  // FFmpeg expects an explicit end code rather than a zero count, so an empty read is translated
  // here.
  return n > 0 ? n : AVERROR_EOF;
}

int64_t avioSeek(void* opaque, int64_t offset, int whence) {
  auto* reader = static_cast<ByteReader*>(opaque);
  // With AVSEEK_SIZE FFmpeg is asking for the size, so the position must not move. AVSEEK_FORCE is
  // only a hint and is masked off below, as the reader compares whence with the plain values.
  if (whence & AVSEEK_SIZE) return reader->size();
  return reader->seek(offset, whence & ~AVSEEK_FORCE);
}

// Opens the bytes behind an input: a regular file (never a FIFO or device, which could block) or memory.
int openReader(const MediaInput& input, std::unique_ptr<ByteReader>& out) {
  // A stream takes precedence over a path, and memory is used only when both are absent.
  if (input.stream) {
    out = std::make_unique<StreamReader>(input.stream);
    return BASS_OK;
  }
  if (input.path.empty()) {
    // A null pointer with a size is a caller's mistake, while zero bytes, with or without a
    // pointer, count as an empty input.
    if (!input.data && input.size) return BASS_ERROR_ILLPARAM;
    if (input.size == 0) return BASS_ERROR_EMPTY;
    if (input.size > static_cast<uint64_t>(INT64_MAX)) return BASS_ERROR_ILLPARAM;
    out = std::make_unique<MemoryReader>(input.data, static_cast<int64_t>(input.size));
    return BASS_OK;
  }
  // O_NONBLOCK keeps open from waiting for a writer on a FIFO. The type is then checked on the
  // open descriptor, so the file examined is the one that will be read.
  int fd = ::open(input.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return BASS_ERROR_FILEOPEN;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return BASS_ERROR_FILEOPEN;
  }
  int64_t fileSize = st.st_size;
  if (input.offset > static_cast<uint64_t>(fileSize)) {
    ::close(fd);
    return BASS_ERROR_ILLPARAM;
  }
  int64_t window = fileSize - static_cast<int64_t>(input.offset);
  // A length of 0 means up to the end of the file, and a longer one is cut to what is there. For a
  // 1000-byte file at offset 200, length 0 gives 800 bytes and length 300 gives 300.
  if (input.length && input.length < static_cast<uint64_t>(window)) window = static_cast<int64_t>(input.length);
  if (window == 0) {
    ::close(fd);
    return BASS_ERROR_EMPTY;
  }
  // From here the reader owns the descriptor and closes it in its destructor; the error paths
  // above had to close it themselves.
  out = std::make_unique<FileWindowReader>(fd, static_cast<int64_t>(input.offset), window);
  return BASS_OK;
}

// ---- Demuxer ---------------------------------------------------------------------------------

struct Demuxer {
  // The I/O context holds a raw pointer to this reader, so the reader must live longer than io and
  // fmt. It does, because members are destroyed only after the destructor's body has run.
  std::unique_ptr<ByteReader> reader;
  AVIOContext* io = nullptr;
  AVFormatContext* fmt = nullptr;

  Demuxer() = default;
  Demuxer(const Demuxer&) = delete;
  Demuxer& operator=(const Demuxer&) = delete;
  ~Demuxer() {
    // The format context goes first because it still refers to io. With custom I/O, FFmpeg leaves
    // io to its owner, so it is freed separately below.
    if (fmt) avformat_close_input(&fmt);
    if (io) {
      // The buffer is freed through io rather than through the pointer first allocated, since
      // FFmpeg may have replaced it with another one meanwhile.
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }
};

// On failure d may be left half filled; its destructor releases whatever was set, so callers
// simply drop it.
int openDemuxer(const MediaInput& input, const char* demuxers, Demuxer& d) {
  int rc = openReader(input, d.reader);
  if (rc != BASS_OK) return rc;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
  if (!buffer) return BASS_ERROR_MEM;
  const bool live = input.stream != nullptr;
  // A live input is read in pieces of at most 4096 bytes, so less data has to arrive before the
  // first read returns, and it gets no seek callback.
  d.io = avio_alloc_context(buffer, live ? 4096 : kIoBufferSize, 0, d.reader.get(), avioRead, nullptr,
                            live ? nullptr : avioSeek);
  if (!d.io) {
    // No context has taken the buffer yet, so the Demuxer's destructor would not find it.
    av_free(buffer);
    return BASS_ERROR_MEM;
  }
  d.fmt = avformat_alloc_context();
  if (!d.fmt) return BASS_ERROR_MEM;
  if (live) {
    // A live stream cannot seek, and every byte looked at before playing is waiting time.
    d.io->seekable = 0;
    d.fmt->probesize = 64 * 1024;
    d.fmt->max_analyze_duration = AV_TIME_BASE / 2;
  }
  d.fmt->pb = d.io;
  d.fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  // Only the demuxers of our formats may look at the data, and none may open other files or URLs
  // (playlist-like demuxers would otherwise follow names found inside an untrusted file).
  if (demuxers) d.fmt->format_whitelist = av_strdup(demuxers);
  d.fmt->protocol_whitelist = av_strdup("none");
  if (avformat_open_input(&d.fmt, "", nullptr, nullptr) < 0) {
    d.fmt = nullptr;  // freed by FFmpeg on failure
    return BASS_ERROR_FILEFORM;
  }
  if (avformat_find_stream_info(d.fmt, nullptr) < 0) return BASS_ERROR_FILEFORM;
  return BASS_OK;
}

bool isMpegAudioDemuxer(const char* name) { return name && std::strcmp(name, "mp3") == 0; }

// Codecs whose decoder needs data from before a seek target to rebuild its state exactly.
int64_t seekPrerollFrames(AVCodecID codec, const AVCodecParameters* par) {
  int64_t preroll = par->seek_preroll > 0 ? par->seek_preroll : 0;
  switch (codec) {
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
      // 11520 frames, about a quarter of a second at 44100 Hz. They are decoded and thrown away on
      // each seek, so a larger value makes seeking slower.
      return std::max<int64_t>(preroll, 1152 * 10);  // bit reservoir and filter-bank history
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_WAVPACK:
    case AV_CODEC_ID_APE:
      return preroll;
    default:
      // The PCM codec IDs form one range that ends where the ADPCM ones begin. Their samples do
      // not depend on earlier ones, so no extra preroll is added.
      if (par->codec_id >= AV_CODEC_ID_FIRST_AUDIO && par->codec_id < AV_CODEC_ID_ADPCM_IMA_QT) return preroll;  // PCM
      return std::max<int64_t>(preroll, 8192);
  }
}

uint32_t originalResolution(const AVCodecParameters* par, const AVCodecContext* dec) {
  // The stated resolution comes first because decoders may use a wider format: 24-bit samples
  // delivered in 32-bit integers should still report 24.
  int bits = par->bits_per_raw_sample;
  if (bits <= 0 && par->codec_id >= AV_CODEC_ID_FIRST_AUDIO && par->codec_id < AV_CODEC_ID_ADPCM_IMA_QT)
    bits = par->bits_per_coded_sample;
  if (bits <= 0) {
    switch (dec->sample_fmt) {
      case AV_SAMPLE_FMT_U8:
      case AV_SAMPLE_FMT_U8P: bits = 8; break;
      case AV_SAMPLE_FMT_S16:
      case AV_SAMPLE_FMT_S16P: bits = 16; break;
      default: bits = 0;  // lossy codecs have no source resolution
    }
  }
  bool isFloat = par->codec_id == AV_CODEC_ID_PCM_F32LE || par->codec_id == AV_CODEC_ID_PCM_F32BE ||
                 par->codec_id == AV_CODEC_ID_PCM_F64LE || par->codec_id == AV_CODEC_ID_PCM_F64BE;
  // Floating-point sources are marked by a bit above the number, so 32-bit float is reported as
  // 0x10020.
  return static_cast<uint32_t>(bits) + (isFloat ? 0x10000u : 0u);
}

// ---- The decoder -----------------------------------------------------------------------------

class FfmpegSource final : public PcmSource {
 public:
  // FFmpeg's free functions accept null, so this also works after open failed halfway. demux_ is
  // destroyed after this body, so the decoder goes before the container; stream_ belongs to the
  // container and is not freed here.
  ~FfmpegSource() override {
    swr_free(&swr_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&dec_);
    av_channel_layout_uninit(&outLayout_);
    av_channel_layout_uninit(&swrInLayout_);
  }

  int open(const MediaInput& input, const FfmpegOptions& options);

  const PcmInfo& info() const override { return info_; }
  int64_t read(float* out, int64_t frames) override;
  bool seek(uint64_t frame) override;
  uint64_t filePosition(uint32_t mode) const override;

 private:
  int openDecoder();
  int decodeFirstFrame();
  bool receiveFrame();          // next decoded frame into frame_, false at the end
  bool feedPacket();            // one packet of our stream to the decoder, false at the end
  bool convertFrame();          // frame_ -> pending_, trimming what lies before a seek target
  bool ensureConverter(const AVFrame* f);
  bool fillPending();
  int64_t ptsToFrame(int64_t pts) const;
  int64_t scanExactLength(const MediaInput& input, const FfmpegOptions& options) const;

  Demuxer demux_;
  int streamIndex_ = -1;
  AVStream* stream_ = nullptr;
  AVCodecContext* dec_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  SwrContext* swr_ = nullptr;
  AVChannelLayout outLayout_{};
  AVChannelLayout swrInLayout_{};
  // Together with swrInLayout_ and swrInRate_ this records what swr_ was built for;
  // ensureConverter compares each frame with them.
  int swrInFormat_ = -1;
  int swrInRate_ = 0;

  PcmInfo info_;
  std::vector<float> pending_;     // converted frames not yet read
  size_t pendingOffset_ = 0;       // in frames
  size_t pendingFrames_ = 0;
  int64_t nextFrame_ = 0;          // timeline index of the first pending frame (or of the next decoded one)
  int64_t originPts_ = 0;          // pts of the first sample of a linear decode
  int64_t seekTarget_ = -1;        // frames before this are dropped after a seek
  bool resync_ = false;            // the next frame's position comes from its timestamp
  bool drained_ = false;           // the decoder has been told the input ended
  bool ended_ = false;
  int consecutiveErrors_ = 0;
  int64_t preroll_ = 0;
  uint64_t lastPacketEnd_ = 0;
  // UINT64_MAX means that no packet of the stream has been seen yet.
  uint64_t firstPacketPos_ = UINT64_MAX;
  uint64_t inputSize_ = 0;
};

int FfmpegSource::open(const MediaInput& input, const FfmpegOptions& options) {
  int rc = openDemuxer(input, options.demuxers, demux_);
  if (rc != BASS_OK) return rc;
  // Readers of live input report -1, which becomes 0 here and makes filePosition answer 0 for the
  // current position and the end.
  inputSize_ = demux_.reader->size() > 0 ? static_cast<uint64_t>(demux_.reader->size()) : 0;
  streamIndex_ = av_find_best_stream(demux_.fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (streamIndex_ < 0) return BASS_ERROR_FILEFORM;
  stream_ = demux_.fmt->streams[streamIndex_];
  // Packets of other streams, such as cover pictures, are of no use here; this lets the demuxer
  // skip them early.
  for (unsigned i = 0; i < demux_.fmt->nb_streams; ++i)
    if (static_cast<int>(i) != streamIndex_) demux_.fmt->streams[i]->discard = AVDISCARD_ALL;
  // The callback decides which container and codec pairs are accepted. Zero, or no callback at
  // all, refuses the input.
  uint32_t ctype = options.classify ? options.classify(demux_.fmt->iformat->name, stream_->codecpar->codec_id) : 0;
  if (!ctype) return BASS_ERROR_FILEFORM;
  info_.ctype = ctype;
  if ((rc = openDecoder()) != BASS_OK) return rc;
  // This has to come before the length is worked out, because the lengths below are converted with
  // info_.rate, which the first frame sets.
  if ((rc = decodeFirstFrame()) != BASS_OK) return rc;

  info_.bitrate = stream_->codecpar->bit_rate > 0 ? static_cast<uint32_t>(std::min<int64_t>(stream_->codecpar->bit_rate, UINT32_MAX))
                  : demux_.fmt->bit_rate > 0        ? static_cast<uint32_t>(std::min<int64_t>(demux_.fmt->bit_rate, UINT32_MAX))
                                                    : 0;
  // Live input must be tested first: the exact scan opens the input a second time and reads it to
  // the end, which would use up the stream.
  if (input.stream) {
    info_.lengthFrames = -1;  // a live stream has no length
  } else if (isMpegAudioDemuxer(demux_.fmt->iformat->name)) {
    info_.lengthFrames = scanExactLength(input, options);
  } else if (stream_->duration != AV_NOPTS_VALUE && stream_->duration > 0) {
    // The stream's own duration is preferred to the container's, which may also cover other
    // streams.
    info_.lengthFrames = av_rescale_q(stream_->duration, stream_->time_base, AVRational{1, static_cast<int>(info_.rate)});
  } else if (demux_.fmt->duration != AV_NOPTS_VALUE && demux_.fmt->duration > 0) {
    info_.lengthFrames = av_rescale(demux_.fmt->duration, info_.rate, AV_TIME_BASE);
  }
  return BASS_OK;
}

int FfmpegSource::openDecoder() {
  const AVCodec* codec = avcodec_find_decoder(stream_->codecpar->codec_id);
  if (!codec) return BASS_ERROR_CODEC;
  dec_ = avcodec_alloc_context3(codec);
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  if (!dec_ || !packet_ || !frame_) return BASS_ERROR_MEM;
  if (avcodec_parameters_to_context(dec_, stream_->codecpar) < 0) return BASS_ERROR_CODEC;
  // Lets the decoder relate its timestamps, and any samples it trims, to the stream's time base.
  dec_->pkt_timebase = stream_->time_base;
  dec_->thread_count = 1;
  if (avcodec_open2(dec_, codec, nullptr) < 0) return BASS_ERROR_CODEC;
  preroll_ = seekPrerollFrames(stream_->codecpar->codec_id, stream_->codecpar);
  return BASS_OK;
}

// The first frame fixes the stream's format and the origin of its timeline, and proves the data decodes.
int FfmpegSource::decodeFirstFrame() {
  // Having seen no packet means there is no audio data; packets without a single good frame mean
  // the data is damaged.
  if (!receiveFrame()) return firstPacketPos_ == UINT64_MAX ? BASS_ERROR_EMPTY : BASS_ERROR_CORRUPT;
  int chans = frame_->ch_layout.nb_channels;
  if (chans < 1 || static_cast<uint32_t>(chans) > kMaxChannels || frame_->sample_rate < kMinRate ||
      frame_->sample_rate > kMaxRate)
    return BASS_ERROR_FORMAT;
  info_.rate = static_cast<uint32_t>(frame_->sample_rate);
  info_.chans = static_cast<uint32_t>(chans);
  info_.origres = originalResolution(stream_->codecpar, dec_);
  // Only a native layout is kept as it is. Others are replaced by the default layout for their
  // channel count, so the converter has a definite output for all later frames.
  if (frame_->ch_layout.order == AV_CHANNEL_ORDER_NATIVE) av_channel_layout_copy(&outLayout_, &frame_->ch_layout);
  else av_channel_layout_default(&outLayout_, chans);
  // This timestamp becomes frame 0 of the timeline. ptsToFrame subtracts it and seek adds it back,
  // so both must use the same origin.
  originPts_ = frame_->best_effort_timestamp != AV_NOPTS_VALUE ? frame_->best_effort_timestamp : 0;
  nextFrame_ = 0;
  // The converted samples stay in pending_, so the first read begins with them and nothing has to
  // be decoded again.
  if (!convertFrame()) return BASS_ERROR_FORMAT;
  return BASS_OK;
}

// Exact decoded length of MPEG audio: the container gives only an estimate, so count the packets
// (no decoding) minus the encoder delay and padding the demuxer marks for trimming.
int64_t FfmpegSource::scanExactLength(const MediaInput& input, const FfmpegOptions& options) const {
  Demuxer scan;
  // A separate demuxer does the counting, leaving the playback position of demux_ where it is.
  if (openDemuxer(input, options.demuxers, scan) != BASS_OK) return -1;
  int index = av_find_best_stream(scan.fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) return -1;
  AVRational tb = scan.fmt->streams[index]->time_base;
  AVRational sampleTb{1, static_cast<int>(info_.rate)};
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return -1;
  int64_t total = 0;
  while (av_read_frame(scan.fmt, pkt) >= 0) {
    if (pkt->stream_index == index) {
      // One packet without a duration makes the sum worthless, so the length is reported as
      // unknown.
      if (pkt->duration <= 0) {
        total = -1;
        av_packet_unref(pkt);
        break;
      }
      total += av_rescale_q(pkt->duration, tb, sampleTb);
      size_t size = 0;
      const uint8_t* skip = av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &size);
      // The two little-endian numbers are the samples to drop at the start and at the end of the
      // packet. With 1000 packets of 1152 samples, 1105 dropped at the start and 500 at the end,
      // the length is 1150395.
      if (skip && size >= 8) total -= static_cast<int64_t>(AV_RL32(skip)) + static_cast<int64_t>(AV_RL32(skip + 4));
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  return total >= 0 ? total : -1;
}

bool FfmpegSource::feedPacket() {
  for (;;) {
    int rc = av_read_frame(demux_.fmt, packet_);
    if (rc < 0) {
      // After this the decoder accepts no more packets until seek flushes it. Any read failure,
      // not only the end of the file, leads here.
      avcodec_send_packet(dec_, nullptr);  // drain what the decoder still holds
      drained_ = true;
      return false;
    }
    if (packet_->stream_index != streamIndex_) {
      av_packet_unref(packet_);
      continue;
    }
    if (packet_->pos >= 0) {
      uint64_t pos = static_cast<uint64_t>(packet_->pos);
      if (firstPacketPos_ == UINT64_MAX) firstPacketPos_ = pos;
      lastPacketEnd_ = pos + static_cast<uint64_t>(packet_->size);
    } else if (firstPacketPos_ == UINT64_MAX) {
      // The demuxer does not know the position, but the mark must still change, or
      // decodeFirstFrame would take the stream for empty.
      firstPacketPos_ = 0;
    }
    rc = avcodec_send_packet(dec_, packet_);
    av_packet_unref(packet_);
    if (rc < 0 && rc != AVERROR(EAGAIN)) {
      if (++consecutiveErrors_ > kMaxConsecutiveErrors) {
        drained_ = true;  // hopelessly broken: end here
        return false;
      }
      // A packet the decoder refuses is dropped and the next one tried, so a damaged spot costs
      // some audio but not the rest of the file.
      continue;
    }
    return true;
  }
}

bool FfmpegSource::receiveFrame() {
  for (;;) {
    int rc = avcodec_receive_frame(dec_, frame_);
    if (rc == 0) {
      if (frame_->nb_samples <= 0) continue;
      consecutiveErrors_ = 0;
      return true;
    }
    if (rc == AVERROR_EOF) return false;
    if (rc != AVERROR(EAGAIN)) {
      if (++consecutiveErrors_ > kMaxConsecutiveErrors) return false;
      if (drained_) return false;
      continue;
    }
    if (drained_) return false;
    // When feedPacket finds the end it sets drained_, so the loop goes round again to collect the
    // frames the decoder still holds.
    if (!feedPacket() && !drained_) return false;
  }
}

bool FfmpegSource::ensureConverter(const AVFrame* f) {
  AVChannelLayout inLayout{};
  if (f->ch_layout.order == AV_CHANNEL_ORDER_NATIVE) av_channel_layout_copy(&inLayout, &f->ch_layout);
  else av_channel_layout_default(&inLayout, f->ch_layout.nb_channels);
  // The converter is rebuilt when a frame's format, rate or layout differs from the last one. The
  // output side stays fixed, so a change in the middle of a file does not alter the rate or
  // channel count that info reports.
  bool same = swr_ && swrInFormat_ == f->format && swrInRate_ == f->sample_rate &&
              av_channel_layout_compare(&inLayout, &swrInLayout_) == 0;
  if (same) {
    av_channel_layout_uninit(&inLayout);
    return true;
  }
  swr_free(&swr_);
  int rc = swr_alloc_set_opts2(&swr_, &outLayout_, AV_SAMPLE_FMT_FLT, static_cast<int>(info_.rate), &inLayout,
                               static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
  if (rc < 0 || swr_init(swr_) < 0) {
    swr_free(&swr_);
    av_channel_layout_uninit(&inLayout);
    return false;
  }
  av_channel_layout_uninit(&swrInLayout_);
  // The layout's contents now belong to swrInLayout_, so inLayout must not be released after this
  // point.
  swrInLayout_ = inLayout;
  swrInFormat_ = f->format;
  swrInRate_ = f->sample_rate;
  return true;
}

int64_t FfmpegSource::ptsToFrame(int64_t pts) const {
  // Rounds to the nearest frame: with a time base of 1/1000 and a rate of 48000, a timestamp 500
  // after the origin is frame 24000.
  return av_rescale_q_rnd(pts - originPts_, stream_->time_base, AVRational{1, static_cast<int>(info_.rate)},
                          static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

bool FfmpegSource::convertFrame() {
  if (frame_->ch_layout.nb_channels < 1 || frame_->sample_rate < kMinRate || frame_->sample_rate > kMaxRate)
    return false;
  if (!ensureConverter(frame_)) return false;
  // An upper bound that includes samples held back inside the resampler; the true count comes from
  // swr_convert below.
  int capacity = swr_get_out_samples(swr_, frame_->nb_samples);
  if (capacity <= 0) return true;
  // This overwrites earlier output, so the function may only be called when no pending frames
  // remain, as fillPending ensures.
  pending_.resize(static_cast<size_t>(capacity) * info_.chans);
  uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(pending_.data())};
  int produced = swr_convert(swr_, outPlanes, capacity, const_cast<const uint8_t**>(frame_->extended_data),
                             frame_->nb_samples);
  pendingOffset_ = 0;
  pendingFrames_ = produced > 0 ? static_cast<size_t>(produced) : 0;
  if (resync_) {
    int64_t pts = frame_->best_effort_timestamp;
    // Without a timestamp the frame is assumed to start at the target, so nothing is dropped from
    // it.
    nextFrame_ = pts != AV_NOPTS_VALUE ? ptsToFrame(pts) : std::max<int64_t>(seekTarget_, 0);
    resync_ = false;
  }
  if (seekTarget_ >= 0) {
    // With the target at 1000 and a 1152-frame block starting at 576, 424 frames are dropped and
    // 728 remain. A block that starts after the target gives a negative number and is kept whole.
    int64_t drop = std::min<int64_t>(seekTarget_ - nextFrame_, static_cast<int64_t>(pendingFrames_));
    if (drop > 0) {
      pendingOffset_ = static_cast<size_t>(drop);
      pendingFrames_ -= static_cast<size_t>(drop);
      nextFrame_ += drop;
    }
    // If the whole block lay before the target, seekTarget_ stays set and trimming goes on with
    // the next one.
    if (pendingFrames_ > 0) seekTarget_ = -1;
  }
  return true;
}

bool FfmpegSource::fillPending() {
  // This loops because a decoded frame may give no output, either held back by the resampler or
  // trimmed away after a seek.
  while (pendingFrames_ == 0) {
    if (ended_) return false;
    if (!receiveFrame()) {
      ended_ = true;
      return false;
    }
    if (!convertFrame()) {
      ended_ = true;
      return false;
    }
  }
  return true;
}

// Returns fewer frames than asked only when the data ends, and 0 from then on until a seek;
// decoding errors are not told apart from the end.
int64_t FfmpegSource::read(float* out, int64_t frames) {
  int64_t done = 0;
  while (done < frames && fillPending()) {
    int64_t take = std::min<int64_t>(frames - done, static_cast<int64_t>(pendingFrames_));
    std::memcpy(out + done * info_.chans, pending_.data() + pendingOffset_ * info_.chans,
                static_cast<size_t>(take) * info_.chans * sizeof(float));
    pendingOffset_ += static_cast<size_t>(take);
    pendingFrames_ -= static_cast<size_t>(take);
    nextFrame_ += take;
    done += take;
  }
  return done;
}

bool FfmpegSource::seek(uint64_t frame) {
  if (info_.lengthFrames >= 0 && frame > static_cast<uint64_t>(info_.lengthFrames)) return false;
  int64_t target = static_cast<int64_t>(frame);
  // For MP3 at 44100 Hz a seek to frame 44100 starts at 32580, and convertFrame throws away the
  // 11520 frames between.
  int64_t from = std::max<int64_t>(0, target - preroll_);
  int64_t ts = originPts_ + av_rescale_q(from, AVRational{1, static_cast<int>(info_.rate)}, stream_->time_base);
  // The first decoded sample may carry a later timestamp than the first packet, so near the start
  // the seek aims at the earlier of the two.
  if (from == 0) ts = std::min<int64_t>(ts, stream_->start_time != AV_NOPTS_VALUE ? stream_->start_time : 0);
  if (av_seek_frame(demux_.fmt, streamIndex_, ts, AVSEEK_FLAG_BACKWARD) < 0) {
    // Only for the start is a second attempt made, one that accepts any position up to ts.
    if (from != 0 || avformat_seek_file(demux_.fmt, streamIndex_, INT64_MIN, ts, ts, 0) < 0) return false;
  }
  // Besides dropping old frames, this lets a decoder that was already drained take packets again.
  avcodec_flush_buffers(dec_);
  swr_free(&swr_);  // resampler history belongs to the old position
  pending_.clear();
  pendingOffset_ = pendingFrames_ = 0;
  drained_ = ended_ = false;
  consecutiveErrors_ = 0;
  seekTarget_ = target;
  resync_ = true;
  // Decoding up to the target here settles nextFrame_ before returning and moves the preroll work
  // out of the next read.
  fillPending();
  if (pendingFrames_ == 0) nextFrame_ = target;  // sought to (or past) the end
  return true;
}

uint64_t FfmpegSource::filePosition(uint32_t mode) const {
  switch (mode) {
    // This counts bytes handed to the decoder, so it runs somewhat ahead of the samples already
    // read.
    case BASS_FILEPOS_CURRENT: return std::min(lastPacketEnd_, inputSize_);
    case BASS_FILEPOS_DOWNLOAD:
    case BASS_FILEPOS_END: return inputSize_;
    case BASS_FILEPOS_START: return firstPacketPos_ == UINT64_MAX ? 0 : firstPacketPos_;
    default: return UINT64_MAX;
  }
}

}  // namespace

int openFfmpegSource(const MediaInput& input, const FfmpegOptions& options, std::unique_ptr<PcmSource>& out) {
  // The level applies to the whole process, so other users of FFmpeg in it go quiet too.
  av_log_set_level(AV_LOG_QUIET);  // damaged files are reported through error codes, not on stderr
  auto source = std::make_unique<FfmpegSource>();
  int rc = source->open(input, options);
  // On failure out is left untouched, and the source's destructor releases whatever open had set
  // up.
  if (rc != BASS_OK) return rc;
  out = std::move(source);
  return BASS_OK;
}

}  // namespace platform::audio
