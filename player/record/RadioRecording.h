// An encoder recording of a playing radio stream: the stream's decoded audio goes through the encoder
// of the record format into a temporary file beside the target, which becomes the target when the
// recording stops. Testable without the form: it only needs a stream handle of the audio library.
#pragma once

#include <QString>

#include "platform/audio/bass.h"

namespace lirano::record {

class EncoderRecording {
 public:
  enum class StartOutcome {
    Started,
    TemporaryFailed,  // no file can be made beside the target (detail)
    PcmFailed,        // the WAVE writer could not start (errorCode)
    EncoderFailed,    // the encoder program could not start (errorCode)
    NotActive,        // it started but stopped at once
  };
  struct StartResult {
    StartOutcome outcome = StartOutcome::Started;
    int errorCode = 0;
    QString detail;
  };
  enum class StopOutcome {
    Done,             // the target holds the recording
    NotRunning,
    EncoderEnded,     // the encoder ended before the stop (errorCode); what it wrote is the target
    NothingRecorded,  // the encoder ended before writing anything; no file is left
    MoveFailed,       // the recording could not become the target (detail); it stays at keptAt
  };
  struct StopResult {
    StopOutcome outcome = StopOutcome::NotRunning;
    int errorCode = 0;
    QString detail;
    QString keptAt;  // where the recording is, when there is one
  };

  EncoderRecording() = default;
  ~EncoderRecording() { stop(); }
  EncoderRecording(const EncoderRecording&) = delete;
  EncoderRecording& operator=(const EncoderRecording&) = delete;

  // The format comes from the target's extension (".wav": the library's WAVE writer, no program).
  // Programs are looked for in the current folder first, then in PATH.
  StartResult start(HSTREAM stream, const QString& target, int bitrateIndex);
  // Ends the encoder (its file complete) and moves the file to the target, replacing one there.
  StopResult stop();
  bool running() const { return stream_ != 0; }
  // False once the encoder ended by itself (the program died, a write failed).
  bool encoderAlive() const;
  const QString& target() const { return target_; }
  int format() const { return format_; }

 private:
  HSTREAM stream_ = 0;
  int format_ = -1;
  QString target_;
  QString temporary_;
};

}  // namespace lirano::record
