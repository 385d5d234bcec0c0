/* The plug-in ABI: what a shared object "Plug-ins/bass*.so" offers the engine.
 *
 * A plug-in exports one C function, BASS_PLUGIN_ENTRY_NAME, returning a static description:
 *   - abi: BASS_PLUGIN_ABI (the engine refuses other values with BASS_ERROR_VERSION);
 *   - info: version and the formats it declares (channel type, name, extension list) exactly as
 *     BASS_PluginGetInfo hands them to the player;
 *   - openFile / openMemory: try to open a source; return 0 (BASS_OK) and fill *stream, or a
 *     BASS_ERROR_xxx code (BASS_ERROR_FILEFORM when the data is not one of the plug-in's formats,
 *     so the engine tries the next plug-in).
 * A stream delivers interleaved 32-bit float frames at its own rate and channel count; the engine
 * does sample-format conversion, effects, resampling and mixing. Every function of a stream is
 * called by one thread at a time.
 */
#ifndef LIRANO_PLATFORM_AUDIO_BASSPLUGIN_H
#define LIRANO_PLATFORM_AUDIO_BASSPLUGIN_H

#include "platform/audio/bass.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BASS_PLUGIN_ABI 1
#define BASS_PLUGIN_ENTRY_NAME "BASSplugin_Entry"

typedef struct {
  /* Reads up to frames frames; returns the count (0 = end of the stream, negative = broken data,
   * which also ends the stream). */
  int64_t (*read)(void* state, float* out, int64_t frames);
  /* Moves to a frame; nonzero on success. */
  int (*seek)(void* state, uint64_t frame);
  /* BASS_FILEPOS_xxx; (QWORD)-1 when the mode does not apply. */
  QWORD (*filePosition)(void* state, DWORD mode);
  void (*close)(void* state);
} BassPluginStreamOps;

typedef struct {
  void* state;
  const BassPluginStreamOps* ops;
  DWORD rate;          /* frames per second */
  DWORD chans;         /* channels per frame */
  DWORD origres;       /* bits of the source (0 = unknown), + 0x10000 for float sources */
  DWORD ctype;         /* BASS_CTYPE_xxx of one of the declared formats */
  int64_t lengthFrames;/* exact length in frames, -1 when unknown */
} BassPluginStream;

typedef struct {
  DWORD abi;
  BASS_PLUGININFO info;
  int (*openFile)(const char* path, QWORD offset, QWORD length, BassPluginStream* stream);
  int (*openMemory)(const void* data, QWORD length, BassPluginStream* stream);
} BassPluginEntry;

typedef const BassPluginEntry* (*BassPluginEntryFunc)(void);

#ifdef __cplusplus
}
#endif

#endif
