#include "identifier/capture/FileSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace soniqa {

// The file's decoder and resampler, and the samples decoded but not yet delivered.
struct FileSource::Decoder {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* resampler = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int streamIndex = -1;
  bool inputEnded = false;    // no more packets: the decoder is being drained
  bool decoderEnded = false;  // decoder drained: the resampler is being flushed
  bool finished = false;      // nothing more will come
  long long lengthSamples = 0;
  std::vector<float> pending;
  size_t pendingStart = 0;

  ~Decoder() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&resampler);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }

  int open(const std::string& path) {
    if (int r = avformat_open_input(&format, path.c_str(), nullptr, nullptr); r < 0) return r;
    if (int r = avformat_find_stream_info(format, nullptr); r < 0) return r;
    const AVCodec* decoder = nullptr;
    streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (streamIndex < 0) return streamIndex;
    AVStream* stream = format->streams[streamIndex];
    codec = avcodec_alloc_context3(decoder);
    if (!codec) return AVERROR(ENOMEM);
    if (int r = avcodec_parameters_to_context(codec, stream->codecpar); r < 0) return r;
    if (int r = avcodec_open2(codec, decoder, nullptr); r < 0) return r;
    if (codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      av_channel_layout_default(&codec->ch_layout, codec->ch_layout.nb_channels);
    }
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    if (int r = swr_alloc_set_opts2(&resampler, &mono, AV_SAMPLE_FMT_FLT, kSampleRate, &codec->ch_layout,
                                    codec->sample_fmt, codec->sample_rate, 0, nullptr);
        r < 0) {
      return r;
    }
    // Mono is the average of the channels, so a full-scale stereo file never clips.
    av_opt_set_double(resampler, "rematrix_maxval", 1.0, 0);
    if (int r = swr_init(resampler); r < 0) return r;
    packet = av_packet_alloc();
    frame = av_frame_alloc();
    if (!packet || !frame) return AVERROR(ENOMEM);
    if (format->duration > 0) lengthSamples = av_rescale(format->duration, kSampleRate, AV_TIME_BASE);
    return 0;
  }

  // Float decoders fed damaged data can put out huge values or NaN; a sound card never delivers
  // more than full scale, and neither does this source.
  // Written with selects only, so that it runs over several samples at a time.
  static void keepInRange(float* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const float v = samples[i];
      const float clamped = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
      samples[i] = std::fabs(v) <= std::numeric_limits<float>::max() ? clamped : 0.0f;  // not NaN or infinite
    }
  }

  // Resamples one decoded frame (or, with none, flushes the resampler) onto the end of into.
  int resample(const AVFrame* in, std::vector<float>& into) {
    int inSamples = in ? in->nb_samples : 0;
    int room = swr_get_out_samples(resampler, inSamples);
    if (room < 0) return room;
    if (room == 0) return 0;
    size_t oldSize = into.size();
    into.resize(oldSize + static_cast<size_t>(room));
    auto* out = reinterpret_cast<uint8_t*>(into.data() + oldSize);
    int made = swr_convert(resampler, &out, room, in ? const_cast<const uint8_t**>(in->extended_data) : nullptr,
                           inSamples);
    into.resize(oldSize + static_cast<size_t>(std::max(made, 0)));
    keepInRange(into.data() + oldSize, into.size() - oldSize);
    return made < 0 ? made : 0;
  }

  // Decodes until at least one more frame was resampled onto into or the file is finished.
  int decodeSome(std::vector<float>& into) {
    for (;;) {
      int r = avcodec_receive_frame(codec, frame);
      if (r == 0) {
        r = resample(frame, into);
        av_frame_unref(frame);
        return r;
      }
      if (r == AVERROR_EOF) {
        decoderEnded = true;
        finished = true;
        return resample(nullptr, into);
      }
      if (r != AVERROR(EAGAIN)) return r;
      if (int s = sendNextPacket(); s < 0) return s;
    }
  }

  int sendNextPacket() {
    if (inputEnded) return AVERROR_EOF;
    for (;;) {
      int r = av_read_frame(format, packet);
      if (r == AVERROR_EOF) {
        inputEnded = true;
        return avcodec_send_packet(codec, nullptr);
      }
      if (r < 0) return r;
      if (packet->stream_index != streamIndex) {
        av_packet_unref(packet);
        continue;
      }
      r = avcodec_send_packet(codec, packet);
      av_packet_unref(packet);
      // A damaged packet is skipped, as players do; the rest of the file still decodes.
      if (r == AVERROR_INVALIDDATA) continue;
      return r;
    }
  }
};

FileSource::FileSource() = default;

FileSource::~FileSource() { close(); }

void FileSource::close() {
  decoder_.reset();
  isOpen = false;
  sampleRate = 0.0;
}

std::string FileSource::errorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

int FileSource::open(const std::string& path, Pace pace) {
  close();
  auto decoder = std::make_unique<Decoder>();
  if (int r = decoder->open(path)) return r;
  decoder_ = std::move(decoder);
  pace_ = pace;
  position_ = 0;
  openedAt_ = std::chrono::steady_clock::now();
  sampleRate = kSampleRate;
  isOpen = true;
  return 0;
}

int FileSource::length() { return decoder_ ? static_cast<int>(std::min<long long>(decoder_->lengthSamples, INT32_MAX)) : 0; }

size_t FileSource::buffered() const { return decoder_->pending.size() - decoder_->pendingStart; }

// Decodes until wanted samples are buffered or the file has no more.
int FileSource::fill(size_t wanted) {
  auto& d = *decoder_;
  if (d.pendingStart > 0 && d.pendingStart >= d.pending.size() / 2) {
    d.pending.erase(d.pending.begin(), d.pending.begin() + static_cast<long>(d.pendingStart));
    d.pendingStart = 0;
  }
  while (buffered() < wanted && !d.finished) {
    if (int r = d.decodeSome(d.pending)) return r;
  }
  return 0;
}

void FileSource::discard(size_t samples) {
  decoder_->pendingStart += samples;
  position_ += static_cast<long long>(samples);
}

int FileSource::read(int count, float* out) {
  if (!isOpen) return -1;
  if (count <= 0) return 0;
  if (pace_ == Pace::RealTime) {
    auto due = openedAt_ + std::chrono::microseconds((position_ + count) * 1000000LL / kSampleRate);
    std::this_thread::sleep_until(due);
  }
  if (int r = fill(static_cast<size_t>(count))) {
    close();
    return r;
  }
  size_t available = std::min(buffered(), static_cast<size_t>(count));
  if (available == 0) {
    close();
    return -1;
  }
  const float* from = decoder_->pending.data() + decoder_->pendingStart;
  std::copy(from, from + available, out);
  std::fill(out + available, out + count, 0.0f);
  discard(available);
  if (available < static_cast<size_t>(count)) close();
  return 0;
}

int FileSource::readRest(std::vector<float>& out) {
  if (!isOpen) return -1;
  auto& d = *decoder_;
  const size_t before = out.size();
  out.insert(out.end(), d.pending.begin() + static_cast<long>(d.pendingStart), d.pending.end());
  d.pending.clear();
  d.pendingStart = 0;
  int r = 0;
  while (r == 0 && !d.finished) r = d.decodeSome(out);
  position_ += static_cast<long long>(out.size() - before);
  close();
  return r;
}

int FileSource::skipToNow() {
  if (!isOpen) return -1;
  if (pace_ == Pace::AsFastAsRead) return 0;
  auto elapsed = std::chrono::steady_clock::now() - openedAt_;
  long long now = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() * kSampleRate / 1000000;
  while (position_ < now) {
    size_t step = static_cast<size_t>(std::min<long long>(now - position_, 65536));
    if (int r = fill(step)) {
      close();
      return r;
    }
    size_t skipped = std::min(buffered(), step);
    if (skipped == 0) {
      close();  // the file ended before now
      return 0;
    }
    discard(skipped);
  }
  return 0;
}

}  // namespace soniqa
