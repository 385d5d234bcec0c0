/* The player's audio library: decoding, output devices, channels, effects and plug-ins.
 *
 * A C API (C linkage) under the names and argument orders the player calls. Handles are 32-bit
 * (0 = failure or none); lengths and positions are 64-bit byte counts in the channel's own sample
 * format (position mode 0). Every call that fails sets the calling thread's error code, which
 * BASS_ErrorGetCode returns; a call that succeeds sets BASS_OK.
 *
 * Threads: calls may come from any thread; the engine mixes every playing channel in one output
 * thread and runs end-of-channel callbacks of playing channels on a separate callback thread (a slow
 * callback never stalls the sound). Callbacks of decode-only channels run in the thread that pulls
 * the data (BASS_ChannelGetData).
 */
#ifndef LIRANO_PLATFORM_AUDIO_BASS_H
#define LIRANO_PLATFORM_AUDIO_BASS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef int BOOL;
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

typedef DWORD HSTREAM;   /* a stream: a source of PCM behind one channel */
typedef DWORD HCHANNEL;  /* any channel (streams are channels) */
typedef DWORD HSYNC;     /* a callback set on a channel */
typedef DWORD HFX;       /* an effect attached to a channel */
typedef DWORD HPLUGIN;   /* a loaded plug-in */

/* The library's version: high word major.minor (0x0204 = 2.4), low word our build. */
#define BASSVERSION 0x0204
#define BASS_LIRANO_VERSION 0x02040001u

/* Error codes (BASS_ErrorGetCode). Our own table; each says what went wrong. */
#define BASS_OK               0  /* the last call succeeded */
#define BASS_ERROR_MEM        1  /* out of memory */
#define BASS_ERROR_FILEOPEN   2  /* the file is missing or cannot be read */
#define BASS_ERROR_DRIVER     3  /* the output device could not be opened (sound server gone?) */
#define BASS_ERROR_HANDLE     4  /* not a valid handle (never created, or already freed) */
#define BASS_ERROR_FORMAT     5  /* the sample format cannot be handled (e.g. no channels, bad rate) */
#define BASS_ERROR_POSITION   6  /* position outside the channel, or the channel cannot seek */
#define BASS_ERROR_INIT       7  /* BASS_Init has not been called (successfully) */
#define BASS_ERROR_ALREADY    8  /* already done: BASS_Init twice, a plug-in loaded twice */
#define BASS_ERROR_ILLTYPE    9  /* unknown type: config option, sync type, effect type, tag kind */
#define BASS_ERROR_ILLPARAM  10  /* an argument is out of range or null */
#define BASS_ERROR_DEVICE    11  /* no such device number */
#define BASS_ERROR_NOPLAY    12  /* the channel is not playing */
#define BASS_ERROR_NOTAVAIL  13  /* the requested data is not available for this channel */
#define BASS_ERROR_DECODE    14  /* the channel is decode-only: it cannot be played */
#define BASS_ERROR_NOTDECODE 15  /* the call needs a decode-only channel */
#define BASS_ERROR_FILEFORM  16  /* the file's format is not recognised (not audio, or no plug-in) */
#define BASS_ERROR_CODEC     17  /* the container is known but its audio codec cannot be decoded */
#define BASS_ERROR_EMPTY     18  /* the file is empty or holds no audio */
#define BASS_ERROR_CORRUPT   19  /* the audio data is damaged beyond decoding */
#define BASS_ERROR_ENDED     20  /* the channel has ended: no more data */
#define BASS_ERROR_VERSION   21  /* a plug-in for another version of this library */
#define BASS_ERROR_NOTPLUGIN 22  /* the file is not a plug-in of this library */
#define BASS_ERROR_BUSY      23  /* the device is in use or the server refused the stream */
#define BASS_ERROR_NONET     24  /* no connection to the server (refused, unreachable, name unknown) */
#define BASS_ERROR_TIMEOUT   25  /* the server did not answer, or stopped sending, in time */
#define BASS_ERROR_PROTOCOL  26  /* not an http/https address, or a redirect to another kind */
#define BASS_ERROR_HTTP      27  /* the server refused the request (HTTP status 400 and above) */
#define BASS_ERROR_PROXY     28  /* the proxy text is malformed, or the proxy refused (e.g. wrong password) */
#define BASS_ERROR_UNKNOWN   -1  /* anything else */

/* Configuration options (BASS_SetConfig / BASS_SetConfigPtr). */
#define BASS_CONFIG_BUFFER        0   /* playback buffer length, ms */
#define BASS_CONFIG_UPDATEPERIOD  1   /* output update period, ms */
#define BASS_CONFIG_NET_TIMEOUT   11  /* network connect time-out, ms */
#define BASS_CONFIG_NET_BUFFER    12  /* network buffer length, ms */
#define BASS_CONFIG_NET_PREBUF    15  /* percentage of the network buffer filled before playing */
#define BASS_CONFIG_NET_AGENT     16  /* (pointer) user agent text, read at each connect */
#define BASS_CONFIG_NET_PROXY     17  /* (pointer) proxy text "[user:pass@]server:port", NULL = none */
#define BASS_CONFIG_NET_PLAYLIST  21  /* 0 = never follow playlist URLs, 1 = in URL streams, 2 = always */

/* Device information (BASS_GetDeviceInfo). Device 0 is "No sound"; 1.. are the output sinks. */
typedef struct {
  const char* name;   /* description shown to the user */
  const char* driver; /* the sound server's name for the device */
  DWORD flags;
} BASS_DEVICEINFO;
#define BASS_DEVICE_ENABLED 1
#define BASS_DEVICE_DEFAULT 2
#define BASS_DEVICE_INIT    4

/* Sample and stream flags. */
#define BASS_SAMPLE_8BITS    1         /* 8-bit source (ChannelGetInfo) */
#define BASS_SAMPLE_MONO     2
#define BASS_SAMPLE_LOOP     4
#define BASS_SAMPLE_FLOAT    0x100     /* 32-bit float samples */
#define BASS_STREAM_DECODE   0x200000  /* decode only: data through BASS_ChannelGetData, no playing */
#define BASS_STREAM_STATUS   0x800000  /* URL streams: the server's status line goes to the download callback */
#define BASS_UNICODE         0x80000000u

/* Channel types (BASS_CHANNELINFO.ctype, BASS_PLUGINFORM.ctype). */
#define BASS_CTYPE_STREAM          0x10000
#define BASS_CTYPE_STREAM_VORBIS   0x10002
#define BASS_CTYPE_STREAM_MP1      0x10003
#define BASS_CTYPE_STREAM_MP2      0x10004
#define BASS_CTYPE_STREAM_MP3      0x10005
#define BASS_CTYPE_STREAM_AIFF     0x10006
#define BASS_CTYPE_STREAM_WAV      0x40000  /* | the WAVE format tag */
#define BASS_CTYPE_STREAM_WAV_PCM  0x50001
#define BASS_CTYPE_STREAM_WAV_FLOAT 0x50003
/* Formats of the FFmpeg plug-in */
#define BASS_CTYPE_STREAM_CD       0x10200
#define BASS_CTYPE_STREAM_WMA      0x10300
#define BASS_CTYPE_STREAM_WV       0x10500
#define BASS_CTYPE_STREAM_APE      0x10700
#define BASS_CTYPE_STREAM_FLAC     0x10900
#define BASS_CTYPE_STREAM_FLAC_OGG 0x10901
#define BASS_CTYPE_STREAM_AAC      0x10b00
#define BASS_CTYPE_STREAM_MP4      0x10b01
#define BASS_CTYPE_STREAM_ALAC     0x10e00
#define BASS_CTYPE_STREAM_OPUS     0x11200
/* MIDI (bassmidi.h) */
#define BASS_CTYPE_STREAM_MIDI     0x10d00

typedef struct {
  DWORD freq;    /* sample rate of the channel */
  DWORD chans;   /* channels */
  DWORD flags;   /* BASS_SAMPLE_8BITS, BASS_SAMPLE_FLOAT, BASS_STREAM_DECODE */
  DWORD ctype;   /* BASS_CTYPE_xxx */
  DWORD origres; /* resolution of the source in bits (0 = unknown); +0x10000 when float */
  HPLUGIN plugin;/* plug-in that opened it, 0 = built in */
  DWORD sample;  /* unused (0) */
  const char* filename; /* file the stream was opened from, NULL for memory streams */
} BASS_CHANNELINFO;

/* Plug-ins */
typedef struct {
  DWORD ctype;      /* channel type of the format */
  const char* name; /* e.g. "FLAC" */
  const char* exts; /* e.g. "*.flac;*.fla" */
} BASS_PLUGINFORM;
typedef struct {
  DWORD version;    /* version of the plug-in (same layout as BASS_GetVersion) */
  DWORD formatc;    /* number of formats */
  const BASS_PLUGINFORM* formats;
} BASS_PLUGININFO;

/* Channel states (BASS_ChannelIsActive). Decode-only channels are "playing" until they end. */
#define BASS_ACTIVE_STOPPED 0
#define BASS_ACTIVE_PLAYING 1
#define BASS_ACTIVE_STALLED 2
#define BASS_ACTIVE_PAUSED  3

/* Position modes */
#define BASS_POS_BYTE 0

/* BASS_StreamGetFilePosition modes */
#define BASS_FILEPOS_CURRENT   0  /* offset in the file of the data decoded so far */
#define BASS_FILEPOS_DOWNLOAD  1  /* bytes available (whole file for local files) */
#define BASS_FILEPOS_END       2  /* size of the file */
#define BASS_FILEPOS_START     3  /* offset of the first audio data */
#define BASS_FILEPOS_CONNECTED 4  /* network streams only: 1 while connected */
#define BASS_FILEPOS_BUFFER    5  /* network streams only: bytes buffered */
#define BASS_FILEPOS_WMA_BUFFER 1000 /* network WMA only: buffering percentage */

/* Attributes */
#define BASS_ATTRIB_FREQ 1
#define BASS_ATTRIB_VOL  2
#define BASS_ATTRIB_PAN  3

/* Sync types */
#define BASS_SYNC_POS      0
#define BASS_SYNC_END      2
#define BASS_SYNC_META     4
#define BASS_SYNC_OGG_CHANGE 12
#define BASS_SYNC_WMA_META 0x10101
#define BASS_SYNC_MIXTIME  0x40000000u
#define BASS_SYNC_ONETIME  0x80000000u

typedef void SYNCPROC(HSYNC handle, DWORD channel, DWORD data, void* user);

/* Download callback of URL streams, in the download thread: every block of audio bytes as it arrives
 * (ICY metadata already removed); with BASS_STREAM_STATUS once the server's status line (length 0);
 * buffer NULL and length 0 when the download has ended. Never called after BASS_StreamFree returns. */
typedef void DOWNLOADPROC(const void* buffer, DWORD length, void* user);

/* Tag kinds (BASS_ChannelGetTags). Blocks of several strings end with an empty string. */
#define BASS_TAG_OGG       2   /* Ogg comments "KEY=value" (block) */
#define BASS_TAG_HTTP      3   /* HTTP status line and headers (block) */
#define BASS_TAG_ICY       4   /* ICY status line and headers (block) */
#define BASS_TAG_META      5   /* the latest ICY metadata text, "StreamTitle='...';" (one string) */
#define BASS_TAG_WMA_META  11  /* the latest mid-stream tag of a format that has them (one string) */

/* Effects */
#define BASS_FX_DX8_PARAMEQ 7
typedef struct {
  float fCenter;    /* centre frequency, Hz */
  float fBandwidth; /* bandwidth, semitones */
  float fGain;      /* gain, dB (-15..+15) */
} BASS_DX8_PARAMEQ;

/* ChannelGetData: the length argument is a byte count; the highest bits are reserved for flags
 * (none are supported yet: such a request fails with BASS_ERROR_ILLPARAM). */
#define BASS_DATA_AVAILABLE 0
#define BASS_DATA_FLOAT     0x40000000u

DWORD BASS_GetVersion(void);
int BASS_ErrorGetCode(void);
/* A short English text for an error code (our addition; for logs and message boxes). */
const char* BASS_ErrorGetText(int code);

BOOL BASS_GetDeviceInfo(DWORD device, BASS_DEVICEINFO* info);
/* device: 0 = no sound, 1.. = output devices, -1 = the default output (or no sound when the machine
 * has no sound server). freq: output rate. win: owner window (unused). */
#ifdef __cplusplus
BOOL BASS_Init(int device, DWORD freq, DWORD flags, void* win, const void* dsguid = nullptr);
#else
BOOL BASS_Init(int device, DWORD freq, DWORD flags, void* win, const void* dsguid);
#endif
BOOL BASS_Free(void);
/* The device the engine plays on (after BASS_Init), or -1. */
DWORD BASS_GetDevice(void);

BOOL BASS_SetConfig(DWORD option, DWORD value);
DWORD BASS_GetConfig(DWORD option);
/* The pointer itself is kept (not a copy): the text it points at is read whenever it is needed. */
BOOL BASS_SetConfigPtr(DWORD option, const void* value);
const void* BASS_GetConfigPtr(DWORD option);

HPLUGIN BASS_PluginLoad(const char* file, DWORD flags);
BOOL BASS_PluginFree(HPLUGIN handle); /* 0 = all plug-ins */
const BASS_PLUGININFO* BASS_PluginGetInfo(HPLUGIN handle);

/* Opens a file as a stream. flags: 0 (16-bit), BASS_SAMPLE_FLOAT, BASS_STREAM_DECODE. offset and
 * length select a part of the file (0, 0 = all of it). */
HSTREAM BASS_StreamCreateFile(const char* file, QWORD offset, QWORD length, DWORD flags);
/* Opens a stream on a block of memory that stays valid until the stream is freed. */
HSTREAM BASS_StreamCreateMemory(const void* data, QWORD length, DWORD flags);
/* Opens an http or https address as a playing stream (flags: BASS_STREAM_DECODE, BASS_SAMPLE_FLOAT,
 * BASS_STREAM_STATUS). Blocks until the server answered and the audio format is known. Follows
 * redirects to http/https only, and playlists (.pls, .m3u) as BASS_CONFIG_NET_PLAYLIST says. offset
 * must be 0 (live streams cannot start elsewhere). The proxy and agent texts are read at each connect. */
HSTREAM BASS_StreamCreateURL(const char* url, DWORD offset, DWORD flags, DOWNLOADPROC* proc, void* user);
BOOL BASS_StreamFree(HSTREAM handle);
QWORD BASS_StreamGetFilePosition(HSTREAM handle, DWORD mode);

BOOL BASS_ChannelPlay(DWORD handle, BOOL restart);
BOOL BASS_ChannelPause(DWORD handle);
BOOL BASS_ChannelStop(DWORD handle);
DWORD BASS_ChannelIsActive(DWORD handle);
QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode);
QWORD BASS_ChannelGetPosition(DWORD handle, DWORD mode);
BOOL BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode);
double BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos);
QWORD BASS_ChannelSeconds2Bytes(DWORD handle, double pos);
DWORD BASS_ChannelGetLevel(DWORD handle);
BOOL BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO* info);
BOOL BASS_ChannelGetAttribute(DWORD handle, DWORD attrib, float* value);
BOOL BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value);
/* Decode-only channels: fills buffer with up to length bytes (whole frames) of the channel's format.
 * Returns the byte count, or (DWORD)-1 with BASS_ERROR_ENDED once the channel has ended. */
DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length);
/* A tag block of the stream (BASS_TAG_xxx); NULL with BASS_ERROR_NOTAVAIL when it has none. The text
 * stays valid until the next BASS_ChannelGetTags of the same kind in the same thread. */
const char* BASS_ChannelGetTags(DWORD handle, DWORD tags);
HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC* proc, void* user);
BOOL BASS_ChannelRemoveSync(DWORD handle, HSYNC sync);
/* Effects run in priority order (higher first; equal priorities in the order they were set). */
HFX BASS_ChannelSetFX(DWORD handle, DWORD type, int priority);
BOOL BASS_ChannelRemoveFX(DWORD handle, HFX fx);
BOOL BASS_FXSetParameters(HFX handle, const void* params);
BOOL BASS_FXGetParameters(HFX handle, void* params);

#ifdef __cplusplus
}  /* extern "C" */

/* The shape with a leading memory switch: mem = TRUE takes file as a memory block of length bytes. */
inline HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags) {
  if (mem) return BASS_StreamCreateMemory(static_cast<const char*>(file) + offset, length, flags);
  return BASS_StreamCreateFile(static_cast<const char*>(file), offset, length, flags);
}
#endif

#endif /* LIRANO_PLATFORM_AUDIO_BASS_H */
