// The record and rip formats: their extensions, encoder programs and command lines, and the names of
// radio recordings.
#pragma once

#include <QString>

#include <cstdint>

namespace lirano::convert {

constexpr int kFormatCount = 7;
constexpr int kWaveFormat = 6;  // written by the audio library itself, no program
constexpr int kBitrateCount = 7;

// ".mp3", ".aac", ".ogg", ".flac", ".ape", ".wv", ".wav" for formats 0..6; empty for others.
QString formatExtension(int format);
// The format of an extension (case-sensitive, with the dot); -1 when it is none of them.
int formatOfExtension(const QString& extension);
// The encoder program of formats 0..5 ("lame" ... "wavpack"); empty for WAVE and others.
QString encoderProgram(int format);
// Whether the bitrate choice applies (formats 0..2).
bool usesBitrate(int format);

struct EncoderCommand {
  QString commandLine;  // for BASS_Encode_Start: the command line, or the WAVE file's path
  uint32_t flags = 0;
};
// The encoder start for `format` writing `output`, for a stream of `rate` Hz and `chans` channels.
// The output path is quoted (a double quote in it escaped), so any folder or name stays one argument.
EncoderCommand encoderCommand(int format, int bitrateIndex, const QString& output, uint32_t rate, uint32_t chans);

// The name of a radio recording: `recordDir`/<station>/<title><ext>, the station name made a safe file
// name, the title kept to space, '-', '.', digits and ASCII letters; "Track" when the title is empty or
// "No META Data"; a three-digit counter (001, 002...) before the extension while the name is taken.
// Creates the station folder.
QString recordFileName(const QString& recordDir, const QString& station, const QString& title, const QString& ext);

}  // namespace lirano::convert
