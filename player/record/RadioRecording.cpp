/*
 * Attaches an encoder to a playing channel and lets it write to a temporary file, so an existing
 * target stays untouched until stop moves the result over it. A nonzero stream_ marks a running
 * recording; start sets it last, and stop clears it before dealing with the file.
 */
#include "player/record/RadioRecording.h"

#include <QFile>
#include <QFileInfo>

#include <utility>

#include "platform/audio/WaveHeader.h"
#include "platform/audio/bassenc.h"
#include "player/convert/ConversionJob.h"
#include "player/convert/EncoderCommands.h"

namespace lirano::record {

using namespace lirano::convert;

EncoderRecording::StartResult EncoderRecording::start(HSTREAM stream, const QString& target, int bitrateIndex) {
  // Finishes a running recording into its own target before the members are overwritten.
  stop();
  // Only the part after the last dot counts: "a.b.mp3" gives ".mp3".
  const int format = formatOfExtension("." + QFileInfo(target).suffix());
  const bool pcm = format == kWaveFormat;
  QString temporary, error;
  if (!temporaryBeside(target, temporary, error)) return {StartOutcome::TemporaryFailed, 0, error};
  BASS_CHANNELINFO info{};
  BASS_ChannelGetInfo(stream, &info);
  const EncoderCommand command = encoderCommand(format, bitrateIndex, temporary, info.freq, info.chans);
  if (command.commandLine.isEmpty() ||
      !BASS_Encode_Start(stream, QFile::encodeName(command.commandLine).constData(), command.flags, nullptr, nullptr)) {
    // With an empty command line the library was never called, so its last error would belong to
    // something else.
    const int code = command.commandLine.isEmpty() ? BASS_ERROR_ILLPARAM : BASS_ErrorGetCode();
    QFile::remove(temporary);
    return {pcm ? StartOutcome::PcmFailed : StartOutcome::EncoderFailed, code, {}};
  }
  // The members are still unset here, so running() stays false after this exit.
  if (BASS_Encode_IsActive(stream) != BASS_ACTIVE_PLAYING) {
    BASS_Encode_Abort(stream);
    QFile::remove(temporary);
    return {StartOutcome::NotActive, 0, {}};
  }
  stream_ = stream;
  format_ = format;
  target_ = target;
  temporary_ = temporary;
  return {};
}

bool EncoderRecording::encoderAlive() const {
  // running() stays true after the encoder dies; only stop() ends the recording.
  return stream_ && BASS_Encode_IsActive(stream_) == BASS_ACTIVE_PLAYING;
}

EncoderRecording::StopResult EncoderRecording::stop() {
  if (!stream_) return {};
  const bool finished = BASS_Encode_Stop(stream_);
  // No encoder left on the channel: it went with a freed stream, which finishes it the same way.
  const int code = finished ? BASS_OK : BASS_ErrorGetCode();
  const bool clean = finished || code == BASS_ERROR_HANDLE;
  stream_ = 0;
  // Cleared whatever follows, so a second stop, such as the destructor's, reports NotRunning and
  // touches no file.
  const QString temporary = std::exchange(temporary_, QString());
  StopResult result{StopOutcome::Done, clean ? 0 : code, {}, target_};
  if (!clean) {
    // What an encoder wrote before it ended is still a recording; an empty file is none.
    const qint64 empty = format_ == kWaveFormat ? platform::audio::kWaveHeaderBytes : 0;
    // A WAVE file holding no more than its header has no audio and counts as empty.
    if (QFileInfo(temporary).size() <= empty) {
      QFile::remove(temporary);
      return {StopOutcome::NothingRecorded, code, {}, {}};
    }
    result.outcome = StopOutcome::EncoderEnded;
  }
  // A failed move outranks EncoderEnded, but the encoder's error code is passed along.
  if (QString why; !moveIntoPlace(temporary, target_, why)) return {StopOutcome::MoveFailed, result.errorCode, why, temporary};
  return result;
}

}  // namespace lirano::record
