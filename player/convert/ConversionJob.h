// Converting a segment of an audio file into an encoded file or a WAVE file. The work runs on the
// calling (user-interface) thread block by block, letting pending events run after each block, and
// writes a temporary file beside the target that becomes the target only when everything went well.
#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

#include "platform/audio/bass.h"

namespace lirano::convert {

class ConversionJob {
 public:
  enum class Outcome {
    Done,
    SameFile,       // the target is the source itself: refused, nothing touched
    EmptySegment,   // the segment holds no audio (start at or past its end)
    OpenFailed,     // the source cannot be opened (errorCode)
    StartFailed,    // the encoder (or the WAVE file) could not be started (errorCode)
    EncoderFailed,  // the encoder ended before the end, or failed (errorCode)
    WriteFailed,    // the temporary file could not be made or written
    FileLimit,      // a WAVE file reached 4 GiB: the file holds the part up to there
    MoveFailed,     // the finished file could not replace the target; an old target is kept
    Cancelled,      // stopped by cancel(): nothing written
  };
  struct Result {
    Outcome outcome = Outcome::Done;
    int errorCode = 0;  // the audio library's error code where one applies
    QString detail;     // the system's text for a file failure
    bool ok() const { return outcome == Outcome::Done; }
  };
  struct Hooks {
    std::function<void(const QString&)> progress;  // the progress text (LabelOp)
    std::function<void()> letEventsRun;            // pending window events, after each block
  };

  explicit ConversionJob(Hooks hooks) : hooks_(std::move(hooks)) {}
  ~ConversionJob();

  // Segment bounds are whole seconds, -1 for the start or the end of the file. `prefix` begins every
  // progress text. The encoder of `format` (0..5) is started with `bitrateIndex` for formats 0..2.
  Result convertWithEncoder(const QString& target, const QString& source, int endSec, int startSec, int format,
                            int bitrateIndex, const QString& prefix);
  Result convertToWave(const QString& target, const QString& source, int endSec, int startSec, const QString& prefix);
  // Encodes the current track of a decode-only CD stream into `target` through the encoder of `format`
  // (0..6, WAVE written by the audio library). The stream stays the caller's: it is neither freed nor
  // switched here, only its encoder is stopped (or aborted on cancel()).
  Result ripStream(HSTREAM stream, const QString& target, int format, int bitrateIndex, const QString& prefix);

  // Read errors the CD library reported for the track being ripped (counted on its own thread).
  std::atomic<int> ripErrors{0};

  // The most PCM bytes a WAVE file gets: by default the most a RIFF header can state (just under 4 GiB).
  void setWaveDataLimit(quint64 bytes) { waveDataLimit_ = bytes; }

  bool running() const { return stream_ != 0 || ripStream_ != 0; }
  // Ends a running conversion now (its stream, encoder and temporary file go); the conversion call
  // returns Cancelled when its events are handled. Also callable from those events.
  void cancel();
  bool cancelled() const { return cancelled_; }
  void clearCancel() { cancelled_ = false; }

  // The list lines a job of the record button works through, copied when it starts (the list itself
  // may change while the job lets events run).
  struct ListCopy {
    QString cueSheet;
    QStringList paths;
    int lines = 0;
    bool all = false;
  };
  ListCopy list;

  // The block size pulled from the decoder per step.
  static constexpr DWORD kBlockBytes = 10000;

 private:
  struct Segment {
    QWORD start = 0;
    QWORD end = 0;
    BASS_CHANNELINFO info{};
  };
  Result open(const QString& target, const QString& source, int endSec, int startSec, Segment& segment);
  Result makeTemporary(const QString& target);
  // Starts the encoder of `format` on `stream` into the temporary file and pulls the stream's bytes
  // from `start` to `end` through it. A borrowed stream (a CD stream) is the caller's.
  Result encode(HSTREAM stream, bool borrowed, const QString& target, int format, int bitrateIndex, QWORD start,
                QWORD end, const QString& prefix);
  Result finish(const QString& target, Result result);
  void progress(const QString& text) {
    if (hooks_.progress) hooks_.progress(text);
  }
  void freeStream();

  Hooks hooks_;
  HSTREAM stream_ = 0;
  HSTREAM ripStream_ = 0;  // a CD stream being ripped (not owned)
  QString temporary_;
  bool cancelled_ = false;
  quint64 waveDataLimit_ = 0xFFFFFFFFull - 36;  // kWaveMaxDataBytes
};

// A new empty file beside `target` (same folder, hidden, ".part") for a result that becomes the target
// only when it is complete; false with the system's reason.
bool temporaryBeside(const QString& target, QString& path, QString& error);
// Replaces `target` by `temporary` in one step (an old target stays when it fails); false with the
// system's reason, `temporary` left in place.
bool moveIntoPlace(const QString& temporary, const QString& target, QString& error);

// Whether two paths name the same file (through links, ".." and the like); false when `target` does
// not exist yet.
bool sameFile(const QString& target, const QString& source);

}  // namespace lirano::convert
