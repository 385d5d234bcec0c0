// The FFmpeg plug-in "bassffmpeg.so": lossless and modern lossy formats beyond the built-in ones.
#include "platform/audio/bassplugin.h"
#include "platform/audio/decode/FfmpegSource.h"

#include <cstring>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {

using platform::audio::MediaInput;
using platform::audio::PcmSource;

const BASS_PLUGINFORM kFormats[] = {
    {BASS_CTYPE_STREAM_FLAC, "FLAC", "*.flac;*.fla"},
    {BASS_CTYPE_STREAM_WV, "WavPack", "*.wv"},
    {BASS_CTYPE_STREAM_APE, "Monkey's Audio", "*.ape;*.mac"},
    {BASS_CTYPE_STREAM_AAC, "Advanced Audio Coding", "*.aac;*.adts"},
    {BASS_CTYPE_STREAM_MP4, "MPEG-4 Audio", "*.m4a;*.mp4;*.m4b"},
    {BASS_CTYPE_STREAM_WMA, "Windows Media Audio", "*.wma;*.asf"},
    {BASS_CTYPE_STREAM_OPUS, "Opus", "*.opus"},
};

bool isWmaCodec(int codec) {
  return codec == AV_CODEC_ID_WMAV1 || codec == AV_CODEC_ID_WMAV2 || codec == AV_CODEC_ID_WMAPRO ||
         codec == AV_CODEC_ID_WMALOSSLESS || codec == AV_CODEC_ID_WMAVOICE;
}

// Maps a demuxer and codec pair to a channel type, with 0 for pairs this plug-in does not list.
// The container counts as much as the codec: AAC is BASS_CTYPE_STREAM_AAC from "aac" but
// BASS_CTYPE_STREAM_MP4 from "mov".
uint32_t classify(const char* demuxer, int codec) {
  std::string name = demuxer ? demuxer : "";
  if (name == "flac") return codec == AV_CODEC_ID_FLAC ? BASS_CTYPE_STREAM_FLAC : 0;
  if (name == "wv") return codec == AV_CODEC_ID_WAVPACK ? BASS_CTYPE_STREAM_WV : 0;
  if (name == "ape") return codec == AV_CODEC_ID_APE ? BASS_CTYPE_STREAM_APE : 0;
  if (name == "aac") return codec == AV_CODEC_ID_AAC ? BASS_CTYPE_STREAM_AAC : 0;
  if (name == "asf") return isWmaCodec(codec) ? BASS_CTYPE_STREAM_WMA : 0;
  if (name == "ogg") {
    if (codec == AV_CODEC_ID_OPUS) return BASS_CTYPE_STREAM_OPUS;
    if (codec == AV_CODEC_ID_FLAC) return BASS_CTYPE_STREAM_FLAC_OGG;
    return 0;
  }
  // FFmpeg names this demuxer with a comma-separated list that begins with "mov", and Matroska's
  // likewise, so only the start is compared.
  if (name.rfind("mov", 0) == 0) {
    if (codec == AV_CODEC_ID_AAC) return BASS_CTYPE_STREAM_MP4;
    if (codec == AV_CODEC_ID_ALAC) return BASS_CTYPE_STREAM_ALAC;
    return 0;
  }
  if (name.rfind("matroska", 0) == 0) return codec == AV_CODEC_ID_OPUS ? BASS_CTYPE_STREAM_OPUS : 0;
  return 0;
}

// Plain functions around a PcmSource, for the host to call through kOps. state is the pointer that
// open() stored in the stream.
int64_t readFrames(void* state, float* out, int64_t frames) { return static_cast<PcmSource*>(state)->read(out, frames); }
int seekFrame(void* state, uint64_t frame) { return static_cast<PcmSource*>(state)->seek(frame) ? 1 : 0; }
QWORD filePosition(void* state, DWORD mode) { return static_cast<PcmSource*>(state)->filePosition(mode); }
// Ends the ownership that open() handed over, so state must not be used after this call.
void closeSource(void* state) { delete static_cast<PcmSource*>(state); }

// Filled by position: the order has to match the fields of BassPluginStreamOps.
const BassPluginStreamOps kOps = {readFrames, seekFrame, filePosition, closeSource};

// Shared by both entry points. The stream is written only after the source has opened, so a
// failure leaves it untouched.
int open(const MediaInput& input, BassPluginStream* stream) {
  if (!stream) return BASS_ERROR_ILLPARAM;
  platform::audio::FfmpegOptions options;
  options.demuxers = "flac,wv,ape,aac,asf,ogg,mov,matroska";
  options.classify = classify;
  std::unique_ptr<PcmSource> source;
  int rc = platform::audio::openFfmpegSource(input, options, source);
  if (rc != BASS_OK) return rc;
  const auto& info = source->info();
  stream->rate = info.rate;
  stream->chans = info.chans;
  stream->origres = info.origres;
  stream->ctype = info.ctype;
  stream->lengthFrames = info.lengthFrames;
  stream->ops = &kOps;
  // Released in the last step: until then the unique_ptr frees the source on every return, and
  // from here closeSource has to.
  stream->state = source.release();
  return BASS_OK;
}

int openFile(const char* path, QWORD offset, QWORD length, BassPluginStream* stream) {
  if (!path) return BASS_ERROR_ILLPARAM;
  MediaInput input;
  input.path = path;
  input.offset = offset;
  input.length = length;
  return open(input, stream);
}

int openMemory(const void* data, QWORD length, BassPluginStream* stream) {
  MediaInput input;
  input.data = data;
  input.size = length;
  return open(input, stream);
}

// The format count is computed from kFormats, so a new row there needs no change here. The object
// is static, which keeps the returned pointer valid while the plug-in stays loaded.
const BassPluginEntry kEntry = {
    BASS_PLUGIN_ABI,
    {0x02040001u, static_cast<DWORD>(sizeof(kFormats) / sizeof(kFormats[0])), kFormats},
    openFile,
    openMemory,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const BassPluginEntry* BASSplugin_Entry(void) { return &kEntry; }
