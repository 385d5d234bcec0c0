/* MIDI streams rendered with SoundFonts (FluidSynth underneath).
 *
 * A font set is a priority list: for a bank/preset that several fonts hold, the first font of the
 * list wins. Handle 0 in BASS_MIDI_StreamSetFonts sets the defaults of MIDI streams created later;
 * a stream handle applies the set to that stream at once, also while it plays.
 */
#ifndef LIRANO_PLATFORM_AUDIO_BASSMIDI_H
#define LIRANO_PLATFORM_AUDIO_BASSMIDI_H

#include "platform/audio/bass.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef DWORD HSOUNDFONT;

#define BASS_MIDI_NOFX 0x2000 /* no reverb or chorus */

typedef struct {
  HSOUNDFONT font; /* the font */
  int preset;      /* -1 = every preset of the font */
  int bank;        /* bank of the font to use (0 with preset -1) */
} BASS_MIDI_FONT;

/* Loads a SoundFont (.sf2, .sf2pack is not supported); 0 and an error code when it is missing or not
 * a SoundFont. */
HSOUNDFONT BASS_MIDI_FontInit(const char* file, DWORD flags);
BOOL BASS_MIDI_FontFree(HSOUNDFONT handle);
BOOL BASS_MIDI_StreamSetFonts(HSTREAM handle, const BASS_MIDI_FONT* fonts, DWORD count);
/* Opens a Standard MIDI File. freq 0 = the output rate given to BASS_Init (44100 without one). */
HSTREAM BASS_MIDI_StreamCreateFile(const char* file, QWORD offset, QWORD length, DWORD flags, DWORD freq);

#ifdef __cplusplus
}
#endif

#endif
