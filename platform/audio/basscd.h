/* Audio CDs for the player's audio library: drives, discs, CD-TEXT, the CDDB disc identification and
 * CD streams (which are ordinary channels of bass.h: play, pause, position, level, effects and syncs
 * work on them).
 *
 * Drives are numbered 0.. in this order: the system's CD drives (libcdio's device list), then the disc
 * images listed with BASS_CD_SetImages or, when that was never called, in the environment variable
 * LIRANO_CD_IMAGES (':'-separated paths of .cue files). An image drive behaves like a drive that always
 * holds its disc: its "door" can be opened (no disc then), closed, locked and unlocked.
 *
 * Tracks are 0-based. Byte lengths are of 44100 Hz, 16-bit stereo PCM (2352 bytes per sector).
 */
#ifndef LIRANO_PLATFORM_AUDIO_BASSCD_H
#define LIRANO_PLATFORM_AUDIO_BASSCD_H

#include "platform/audio/bass.h"

#ifdef __cplusplus
extern "C" {
#endif

/* More error codes (BASS_ErrorGetCode) */
#define BASS_ERROR_NOCD  30 /* no disc in the drive, or it cannot be read */
#define BASS_ERROR_CDTRACK 31 /* no such track, or not an audio track */

typedef struct {
  const char* name;    /* the device's short name ("sr0"; "img0" for a disc image): where the drive letter stood */
  const char* vendor;  /* manufacturer */
  const char* product; /* model (for an image: the .cue file's name) */
  const char* rev;     /* revision */
  int letter;          /* the drive number again (there are no drive letters here) */
  DWORD rwflags;       /* unused (0) */
  BOOL canopen;        /* the door can be opened and closed */
  BOOL canlock;        /* the door can be locked */
  DWORD maxspeed;      /* unused (0) */
  DWORD cache;         /* unused (0) */
  BOOL cdtext;         /* CD-TEXT can be read */
} BASS_CD_INFO;

/* BASS_CD_GetID kinds */
#define BASS_CDID_CDDB 2 /* the CDDB query text: "discid ntracks offset... seconds" */
#define BASS_CDID_TEXT 4 /* CD-TEXT: "KEYn=value" strings, each zero-terminated, then an empty one */

/* BASS_CD_Door actions */
#define BASS_CD_DOOR_CLOSE  0
#define BASS_CD_DOOR_OPEN   1
#define BASS_CD_DOOR_LOCK   2
#define BASS_CD_DOOR_UNLOCK 3

/* Sync type: a sector could not be read (after a bounded number of retries). data = the sector. */
#define BASS_SYNC_CD_ERROR 1000

BOOL BASS_CD_GetInfo(DWORD drive, BASS_CD_INFO* info);
/* Lets go of the drive (other programs may use it); it is taken again by the next call that needs it. */
BOOL BASS_CD_Release(DWORD drive);
/* Number of tracks, or (DWORD)-1 when no disc can be read. */
DWORD BASS_CD_GetTracks(DWORD drive);
/* Byte length of a track, or (DWORD)-1 for a data track (or no such track). */
DWORD BASS_CD_GetTrackLength(DWORD drive, DWORD track);
/* The text stays valid until the next BASS_CD_GetID or BASS_CD_Release of the drive. NULL when the disc
 * has no such identification (kind 4: no CD-TEXT). CD-TEXT values are UTF-8, without control
 * characters, at most 160 bytes each. */
const char* BASS_CD_GetID(DWORD drive, DWORD id);
/* flags: 0 (a playable stream) or BASS_STREAM_DECODE, optionally | BASS_SAMPLE_FLOAT. */
HSTREAM BASS_CD_StreamCreate(DWORD drive, DWORD track, DWORD flags);
BOOL BASS_CD_StreamSetTrack(HSTREAM handle, DWORD track);
/* Track in the low 16 bits, drive in the high 16 bits; (DWORD)-1 on failure. */
DWORD BASS_CD_StreamGetTrack(HSTREAM handle);
/* Read speed in KB/s (176.4 = 1x); -1 = as fast as the drive can. */
BOOL BASS_CD_SetSpeed(DWORD drive, float speed);
BOOL BASS_CD_Door(DWORD drive, DWORD action);
BOOL BASS_CD_DoorIsOpen(DWORD drive);
BOOL BASS_CD_DoorIsLocked(DWORD drive);
BOOL BASS_CD_IsReady(DWORD drive);

/* Our addition: the disc images listed as drives after the real ones, ':'-separated .cue paths (NULL or
 * "" = none). Drives are numbered afresh; open CD streams keep playing. */
BOOL BASS_CD_SetImages(const char* list);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* LIRANO_PLATFORM_AUDIO_BASSCD_H */
