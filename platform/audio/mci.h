/* The system MIDI player: a small command-string interface that plays MIDI files through the
 * system's default General MIDI SoundFont, on the output device the engine was initialised with
 * (BASS_Init must have succeeded).
 *
 * Commands (case-insensitive keywords; the file name may be in double quotes):
 *   open <file> alias <name>        open a MIDI file under a name (type sequencer assumed)
 *   set <name> time format ms       positions in milliseconds (the only format)
 *   play <name>                     start (or resume)
 *   pause <name>, resume <name>
 *   stop <name>                     stop where it is (play goes on from there)
 *   seek <name> to <ms>             move (also: to start, to end)
 *   status <name> mode|position|length   -> "playing"/"paused"/"stopped", numbers in ms
 *   close <name>                    close it ("close all" closes everything)
 * Returns 0 on success or one of the MCIERR_ codes below.
 */
#ifndef LIRANO_PLATFORM_AUDIO_MCI_H
#define LIRANO_PLATFORM_AUDIO_MCI_H

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned int MCIERROR;

#define MCIERR_OK                 0
#define MCIERR_UNRECOGNIZED_COMMAND 1  /* not one of the commands above */
#define MCIERR_MISSING_PARAMETER  2  /* the command lacks its file, name or value */
#define MCIERR_INVALID_DEVICE_NAME 3 /* no device open under that name */
#define MCIERR_DUPLICATE_ALIAS    4  /* a device is already open under that name */
#define MCIERR_FILE_NOT_FOUND     5  /* the file cannot be opened or is not a MIDI file */
#define MCIERR_NO_SOUNDFONT       6  /* the system has no General MIDI SoundFont */
#define MCIERR_DEVICE_NOT_READY   7  /* the output device cannot be opened */
#define MCIERR_OUTOFRANGE         8  /* a position outside the file */

/* returnText (may be NULL) receives the answer of "status", cut to returnLength - 1 characters. */
MCIERROR mciSendString(const char* command, char* returnText, unsigned returnLength, void* callbackWindow);

/* Where the default SoundFont is looked for: LIRANO_GM_SOUNDFONT when set, then
 * /usr/share/sounds/sf2/default-GM.sf2, FluidR3_GM.sf2, TimGM6mb.sf2. Empty when none exists. */
const char* mciDefaultSoundFont(void);

#ifdef __cplusplus
}
#endif

#endif
