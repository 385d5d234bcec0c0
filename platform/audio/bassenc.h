/* Encoders on channels: the decoded audio of a channel fed to an outside encoder program, or written
 * to a WAVE file, as the channel's data is produced (played or pulled with BASS_ChannelGetData).
 *
 * An encoder program gets a WAV header (unless BASS_ENCODE_NOHEAD) and 16-bit PCM on its standard
 * input. The command line is split into arguments (double quotes group, \" is a literal quote) and run
 * without a shell; the program is looked for in the current working folder first, then in PATH. Its
 * output and errors go to /dev/null. The data passes through a buffer that a writer thread empties, so
 * a slow encoder never stalls the output thread: a playing channel queues up to 64 MiB ahead of the
 * encoder (past that the encoder is given up with BASS_ERROR_ENCODER); a decode-only channel's
 * BASS_ChannelGetData waits (up to 0.1 s per call, so a caller's loop stays responsive even when the
 * program hangs) while more than 1 MiB is queued, so conversions run at the encoder's pace without
 * filling memory.
 *
 * An encoder that ends early (the program died, closed its input or could not keep up; a file that
 * could not be written) becomes inactive: BASS_Encode_IsActive returns BASS_ACTIVE_STOPPED and
 * BASS_Encode_Stop returns FALSE with the reason as error code. No SIGPIPE reaches the process.
 *
 * The WAVE writer (BASS_ENCODE_PCM) writes a 44-byte header and fills in both sizes when it stops. A
 * RIFF file cannot state more than 4 GiB: the writer stops at the last whole frame below that limit
 * and the encoder ends with BASS_ERROR_FILELIMIT, so the file stays a valid WAVE file that every
 * reader opens (an RF64 file would not open in many players).
 */
#ifndef LIRANO_PLATFORM_AUDIO_BASSENC_H
#define LIRANO_PLATFORM_AUDIO_BASSENC_H

#include "platform/audio/bass.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef DWORD HENCODE;

/* BASS_Encode_Start flags */
#define BASS_ENCODE_NOHEAD    1        /* no WAV header for the program: raw PCM only */
#define BASS_ENCODE_FP_16BIT  4        /* samples as 16-bit integers (always so: the only format) */
#define BASS_ENCODE_PCM       0x40     /* write a WAVE file named by the command line, no program */
#define BASS_ENCODE_AUTOFREE  0x40000  /* the encoder stops and is freed with its channel */

/* Error codes of the encoders (BASS_ErrorGetCode), past those of bass.h. */
#define BASS_ERROR_ENCODER    40  /* the encoder program ended early, failed or could not keep up */
#define BASS_ERROR_FILELIMIT  41  /* the file reached the largest size its format can state */
#define BASS_ERROR_WRITE      42  /* writing the file failed (disk full?) */

/* BASS_Encode_IsActive results: BASS_ACTIVE_STOPPED or BASS_ACTIVE_PLAYING. */

typedef void ENCODEPROC(HENCODE handle, DWORD channel, const void* buffer, DWORD length, void* user);

/* Starts an encoder on a channel (any channel: a file, URL or CD stream, playing or decode-only).
 * cmdline: the program's command line, or with BASS_ENCODE_PCM the WAVE file's path. proc must be
 * NULL (no callback encoders). Returns the encoder's handle, 0 on failure (BASS_ERROR_HANDLE,
 * BASS_ERROR_FILEOPEN: program not found or file not creatable, BASS_ERROR_ILLPARAM). */
HENCODE BASS_Encode_Start(DWORD handle, const char* cmdline, DWORD flags, ENCODEPROC* proc, void* user);
/* Stops an encoder (its handle) or every encoder of a channel (the channel's handle): the queued data
 * is written, the program's input closed and its exit awaited (a program that takes no more input
 * for 30 seconds is killed), a WAVE file gets its sizes and is closed. FALSE with BASS_ERROR_ENCODER,
 * BASS_ERROR_FILELIMIT or BASS_ERROR_WRITE when an encoder did not finish well; BASS_ERROR_HANDLE
 * when there was no such encoder. */
BOOL BASS_Encode_Stop(DWORD handle);
/* Our addition: ends encoders at once (an encoder's handle or a channel's): queued data is dropped, the
 * program killed, a WAVE file closed as far as it got. For jobs the user cancels; the caller deletes
 * the output. */
BOOL BASS_Encode_Abort(DWORD handle);
/* An encoder's handle, or a channel's (active when any of its encoders is). */
DWORD BASS_Encode_IsActive(DWORD handle);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* LIRANO_PLATFORM_AUDIO_BASSENC_H */
