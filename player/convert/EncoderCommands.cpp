/*
 * Turns a format number from 0 to 6 into a file extension, an encoder program name and the string
 * and flags that start the encoding, and picks a free file name for a radio recording. The number
 * indexes the tables and selects the case in encoderCommand, so the tables, the cases and the
 * range in usesBitrate must change together. No encoder is started here; the one side effect is
 * the station folder that recordFileName creates.
 */
#include "player/convert/EncoderCommands.h"

#include <QDir>
#include <QFileInfo>

#include "platform/audio/bassenc.h"
#include "player/shell/MyUtils.h"

namespace lirano::convert {
namespace {

constexpr const char* kExtensions[kFormatCount] = {".mp3", ".aac", ".ogg", ".flac", ".ape", ".wv", ".wav"};
constexpr const char* kPrograms[kFormatCount - 1] = {"lame", "faac", "oggenc", "flac", "mac", "wavpack"};
constexpr int kBitrates[kBitrateCount] = {64, 96, 128, 160, 192, 256, 320};

QString quoted(const QString& path) {
  QString escaped = path;
  escaped.replace('"', "\\\"");
  return '"' + escaped + '"';
}

}  // namespace

QString formatExtension(int format) {
  return format >= 0 && format < kFormatCount ? QString::fromLatin1(kExtensions[format]) : QString();
}

int formatOfExtension(const QString& extension) {
  for (int format = 0; format < kFormatCount; ++format)
    if (extension == QLatin1String(kExtensions[format])) return format;
  return -1;
}

QString encoderProgram(int format) {
  return format >= 0 && format < kWaveFormat ? QString::fromLatin1(kPrograms[format]) : QString();
}

bool usesBitrate(int format) { return format >= 0 && format < 3; }

EncoderCommand encoderCommand(int format, int bitrateIndex, const QString& output, uint32_t rate, uint32_t chans) {
  // An index outside the table is pulled to its nearest end: -1 gives 64 kbps, 9 gives 320.
  const int index = std::clamp(bitrateIndex, 0, kBitrateCount - 1);
  const QString kbps = QString::number(kBitrates[index]);
  const QString out = quoted(output);
  constexpr uint32_t kProgramFlags = BASS_ENCODE_AUTOFREE | BASS_ENCODE_FP_16BIT;
  switch (format) {
    case 0: {
      // "--cbr": this lame reads "-cbr" as "-c -b -r", and "-r" takes the WAV header for raw samples.
      static const char* lowpass[] = {"--lowpass 12 ", "--lowpass 14 ", "--lowpass 16 "};
      // Only the three lowest bitrates get a low-pass: index 2 gives "--lowpass 16 --cbr -b 128",
      // index 3 just "--cbr -b 160".
      return {"lame -m s " + QString(index < 3 ? lowpass[index] : "") + "--cbr -b " + kbps + " - " + out, kProgramFlags};
    }
    case 1: {
      static const char* cutoff[] = {"-c 12500 ", "-c 14000 "};
      return {"faac " + QString(index < 2 ? cutoff[index] : "") + "-b " + kbps + " -o " + out + " -", kProgramFlags};
    }
    case 2: return {"oggenc -b " + kbps + " -o " + out + " -", kProgramFlags};
    // The numbers are filled in before the path is appended, so a "%1" inside the path is not
    // taken for a placeholder.
    case 3:
      // Raw samples at the stream's own rate and channel count (flac refuses raw options for WAV input).
      return {QString("flac -f --force-raw-format --endian=little --sample-rate=%1 --channels=%2 --bps=16 "
                      "--sign=signed -5 --totally-silent -o ")
                      .arg(rate)
                      .arg(chans) +
                  out + " -",
              kProgramFlags | BASS_ENCODE_NOHEAD};
    case 4: return {"mac - " + out + " -c2000", kProgramFlags};
    // wavpack 5 takes the output after -o; -y answers its overwrite question (its input is our pipe).
    case 5: return {"wavpack -y -q -i - -o " + out, kProgramFlags};
    // With BASS_ENCODE_PCM the string is a file name, not a command line, so the path goes in
    // without quotes.
    case kWaveFormat: return {output, BASS_ENCODE_AUTOFREE | BASS_ENCODE_PCM | BASS_ENCODE_FP_16BIT};
    default: return {};
  }
}

QString recordFileName(const QString& recordDir, const QString& station, const QString& title, const QString& ext) {
  QString folder = recordDir;
  while (folder.endsWith('/') && folder.size() > 1) folder.chop(1);
  folder += '/' + MyUtils::SafeFileName(station);
  QDir().mkpath(folder);
  QString kept;
  for (const QChar c : title)
    if (c == ' ' || c == '-' || c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
      kept += c;
  // A title of dots only would name the folder itself or its parent.
  const bool dotsOnly = !kept.isEmpty() && kept.count('.') == kept.size();
  // The trim serves only the test for a blank title; outer spaces of a usable title stay in the
  // name.
  const QString base = folder + '/' + (kept.trimmed().isEmpty() || title == "No META Data" || dotsOnly ? QString("Track") : kept);
  QString name = base + ext;
  // The plain name is tried first, then Track001.mp3, Track002.mp3 and so on; past 999 the number
  // simply grows to four digits.
  for (int counter = 1; QFileInfo::exists(name); ++counter) name = base + QString::asprintf("%.3d", counter) + ext;
  return name;
}

}  // namespace lirano::convert
