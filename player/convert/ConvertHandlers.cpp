// The record button sb_decode: listed files and CUE tracks converted into the rip format, with the
// progress in LabelOp, a result mark on each line and a message for every failure.
#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>

#include "platform/audio/basscd.h"
#include "platform/dialogs/DialogService.h"
#include "player/convert/ConversionJob.h"
#include "player/convert/EncoderCommands.h"
#include "player/playback/TrackListBox.h"
#include "player/shell/MyUtils.h"
#include "player/shell/TFormMyLirano.h"

namespace {

using lirano::convert::ConversionJob;
using Outcome = ConversionJob::Outcome;

// Stands between a line's own text and its result, and ClearRipMarks() finds the result by it, so
// both must use the same string.
const QString kRipMark = QStringLiteral("  --->  ");

// The default of -1 means there is no code to show and gives the information icon; 0 and above are
// appended to the text and give the error icon.
void tell(QWidget* parent, const QString& text, int errorCode = -1) {
  platform::dialogs::MessageRequest request;
  request.text = errorCode < 0 ? text : text + "\r\n(error code: " + QString::number(errorCode) + ")";
  request.icon = errorCode < 0 ? platform::dialogs::MessageIcon::Information : platform::dialogs::MessageIcon::Error;
  platform::dialogs::DialogService::instance().message(parent, request);
}

// The CD library's read-error sync, on its own thread: only counts.
void RipErrorSync(HSYNC, DWORD, DWORD, void* user) { ++*static_cast<std::atomic<int>*>(user); }

}  // namespace

bool TFormMyLirano::ConversionRunning() const { return conversion_ && conversion_->running(); }

void TFormMyLirano::StopConversion() {
  if (conversion_) conversion_->cancel();
}

// Rips the selected row, or all rows, through one stream per drive, which RipCdTrack() keeps open
// from track to track and which is freed once at the end, also after a cancel. A row's index is
// also the 0-based CD track. With no row selected first is -1, so the loop is skipped.
void TFormMyLirano::RipCdTracks() {
  const int drive = std::clamp(st.CdDrive, 0, static_cast<int>(st.RipStreams.size()) - 1);
  if (std::any_of(st.CdStreams.begin(), st.CdStreams.end(),
                  [](HSTREAM s) { return s != 0 && BASS_ChannelIsActive(s) != BASS_ACTIVE_STOPPED; })) {
    BassErrorBox("First Stop Playing!");
    return;
  }
  // -1 asks for the drive's best speed; a drive that refuses only causes a beep, and the rip goes
  // on.
  if (!BASS_CD_SetSpeed(static_cast<DWORD>(drive), -1)) QApplication::beep();
  // The line texts become file names below, so marks of an earlier run must be gone by then.
  ClearRipMarks();
  const QString ext = lirano::convert::formatExtension(st.RipFormat);
  const QDir ripDir(QDir(st.AppDir).filePath(st.RipDir));
  const bool all = chb_decodeAll->isChecked();
  const int first = all ? 0 : ListBox1->currentRow();
  const int last = all ? ListBox1->count() - 1 : first;
  // A cancel in an earlier run leaves the flag set, which would end the loop before its first
  // track.
  conversion_->clearCancel();
  for (int i = std::max(first, 0); first >= 0 && i <= last && !conversion_->cancelled(); ++i) {
    if (i >= ListBox1->count()) break;  // the list changed while events ran
    // A data track holds no audio to rip.
    if (BASS_CD_GetTrackLength(static_cast<DWORD>(drive), static_cast<DWORD>(i)) == static_cast<DWORD>(-1)) continue;
    QListWidgetItem* item = ListBox1->item(i);
    const QString target = ripDir.filePath(MyUtils::SafeFileName(item->text()) + ext);
    conversion_->ripErrors = 0;
    ListBox1->setCurrentRow(i);
    RipCdTrack(drive, i, target);
    if (conversion_->cancelled()) break;
    // Events ran during the rip and may have changed the list, so the old pointer may be dead and
    // the row is looked up again.
    if ((item = ListBox1->item(i)) == nullptr) break;
    // Copied once, because the count belongs to another thread and the test and the text below
    // must agree.
    const int errors = conversion_->ripErrors;
    item->setText(item->text() + kRipMark + (errors == 0 ? QString("OK") : QString::number(errors) + " Errors"));
    MyUtils::FitListWidth(ListBox1);
  }
  HSTREAM& rip = st.RipStreams[static_cast<size_t>(drive)];
  if (rip) {
    BASS_ChannelStop(rip);
    BASS_StreamFree(rip);
  }
  rip = 0;
  if (last > first && ListBox1->count() > 0) ListBox1->setCurrentRow(0);
}

// Moves the drive's open stream to the new track where that works, and otherwise replaces it by a
// new one. The stream stays in st.RipStreams for the next track; RipCdTracks() frees it.
void TFormMyLirano::RipCdTrack(int drive, int track, const QString& target) {
  const QString label = QString::asprintf("Track %d ", track + 1);
  HSTREAM& rip = st.RipStreams[static_cast<size_t>(std::clamp(drive, 0, static_cast<int>(st.RipStreams.size()) - 1))];
  if (rip && !BASS_CD_StreamSetTrack(rip, static_cast<DWORD>(track))) {
    BASS_StreamFree(rip);
    rip = 0;
  }
  if (!rip) {
    rip = BASS_CD_StreamCreate(static_cast<DWORD>(drive), static_cast<DWORD>(track), BASS_STREAM_DECODE);
    if (!rip) {
      BassErrorBox("Couldn't read track " + QString::number(track + 1) + " of the CD.");
      return;
    }
    // The sync belongs to the stream, so it is set once per stream and not per track. It holds the
    // counter's address, so conversion_ must live until the stream is freed.
    BASS_ChannelSetSync(rip, BASS_SYNC_CD_ERROR, 0, RipErrorSync, &conversion_->ripErrors);
  }
  LabelOp->setCaption(label);
  QDir::setCurrent(st.AppDir);  // where the encoder programs are looked for first
  const ConversionJob::Result result = conversion_->ripStream(rip, target, st.RipFormat, st.RipBitrate, label);
  if (result.outcome == Outcome::StartFailed || result.outcome == Outcome::EncoderFailed) {
    // The encoder may have gone with the stream: the next track starts on a new one.
    BASS_StreamFree(rip);
    rip = 0;
  }
  ReportConversion(st.RipFormat, target, static_cast<int>(result.outcome), result.errorCode, result.detail);
}

void TFormMyLirano::ClearRipMarks() {
  for (int i = 0; i < ListBox1->count(); ++i) {
    QListWidgetItem* item = ListBox1->item(i);
    if (const int at = item->text().indexOf(kRipMark); at >= 0) item->setText(item->text().left(at));
  }
}

void TFormMyLirano::sb_decodeClick() {
  // The conversion runs inside this call and lets events through, so another click can arrive
  // before this one returns.
  if (ListBox1->count() == 0 || ConversionRunning()) return;
  QDir().mkpath(QDir(st.AppDir).filePath(st.RipDir));
  ShowOsd(QString::asprintf("%-16s", "<Record>") + st.ShownCaption);
  sb_decode->setEnabled(false);
  chb_decodeAll->setEnabled(false);
  LabelOp->show();
  if (st.CurrentMode == 0) {
    // Taken before the first event can run; ConvertListItem() reads this copy and not the live
    // fields.
    conversion_->list = {st.CueSheet, st.TrackPaths, ListBox1->count(), chb_decodeAll->isChecked()};
    const ConversionJob::ListCopy& jobList = conversion_->list;
    ClearRipMarks();
    conversion_->clearCancel();
    if (jobList.all) {
      for (int i = 0; i < jobList.lines && !conversion_->cancelled(); ++i) ConvertListItem(i);
    } else if (ListBox1->currentRow() >= 0) {
      ConvertListItem(ListBox1->currentRow());
    }
  } else if (st.CurrentMode == 1) {
    RipCdTracks();
  }
  ShowOsd(st.ShownCaption);
  sb_decode->setEnabled(true);
  chb_decodeAll->setEnabled(true);
  chb_decodeAll->setChecked(false);
  LabelOp->hide();
}

void TFormMyLirano::ConvertListItem(int index) {
  const ConversionJob::ListCopy& jobList = conversion_->list;
  const QString ext = lirano::convert::formatExtension(st.RipFormat);
  if (ext.isEmpty() || index < 0) return;
  const QDir ripDir(QDir(st.AppDir).filePath(st.RipDir));
  QString source, target;
  int startSec = -1, endSec = -1;
  if (!jobList.cueSheet.isEmpty()) {
    const QString& cue = jobList.cueSheet;
    const int tracks = MyUtils::GetField(cue, 1, 1).toInt();
    source = MyUtils::GetField(cue, 2, 1);
    if (index >= 1) {
      if (index > tracks) return;
      LabelOp->setCaption(jobList.all ? QString::asprintf("Track %d of %d ", index, jobList.lines - 1)
                                      : QString::asprintf("Track %d ", index));
      const QString title = MyUtils::GetField(cue, 2 * index + 1, 1);
      startSec = MyUtils::GetField(cue, 2 * index + 2, 1).toInt();
      // The last track has no follower to end it: endSec stays -1, which means the end of the
      // file.
      if (index < tracks) endSec = MyUtils::GetField(cue, 2 * index + 4, 1).toInt();
      target = ripDir.filePath(QString::asprintf("%.2d. ", index) + MyUtils::SafeFileName(title) + ext);
    } else {
      if (jobList.all) return;  // line 0 is the whole file: "All Tracks" converts the tracks
      LabelOp->setCaption(QString());
      target = ripDir.filePath(MyUtils::SafeFileName(QFileInfo(source).completeBaseName()) + ext);
    }
  } else {
    if (index >= jobList.paths.size()) return;
    source = jobList.paths[index];
    LabelOp->setCaption(jobList.all ? QString::asprintf("Track %d of %d ", index + 1, jobList.lines)
                                    : QString::asprintf("Track %d ", index + 1));
    // Only the last suffix is dropped: "Live.2004.flac" keeps "Live.2004" as its name.
    target = ripDir.filePath(MyUtils::SafeFileName(QFileInfo(source).completeBaseName()) + ext);
  }
  const bool ok = st.RipFormat == lirano::convert::kWaveFormat ? ConvertToWave(target, source, endSec, startSec)
                                                               : ConvertWithEncoder(target, source, endSec, startSec);
  if (conversion_->cancelled()) return;
  // The list may have become shorter while events ran; then there is no line to mark.
  if (QListWidgetItem* item = ListBox1->item(index)) item->setText(item->text() + kRipMark + (ok ? "OK" : "Failed"));
  MyUtils::FitListWidth(ListBox1);
}

bool TFormMyLirano::ConvertWithEncoder(const QString& target, const QString& source, int endSec, int startSec) {
  // Taken back from the target's suffix, so the encoder matches the name being written.
  const int format = lirano::convert::formatOfExtension("." + QFileInfo(target).suffix());
  QDir::setCurrent(st.AppDir);  // where the encoder programs are looked for first
  // The caption set by ConvertListItem() serves as the prefix: "Track 3 of 12 " turns into "Track
  // 3 of 12 Done 25%" as the work goes on.
  const ConversionJob::Result result =
      conversion_->convertWithEncoder(target, source, endSec, startSec, format, st.RipBitrate, LabelOp->text());
  ReportConversion(format, target, static_cast<int>(result.outcome), result.errorCode, result.detail);
  return result.ok();
}

bool TFormMyLirano::ConvertToWave(const QString& target, const QString& source, int endSec, int startSec) {
  const ConversionJob::Result result = conversion_->convertToWave(target, source, endSec, startSec, LabelOp->text());
  ReportConversion(lirano::convert::kWaveFormat, target, static_cast<int>(result.outcome), result.errorCode,
                   result.detail);
  return result.ok();
}

// Shows at most one message for a result; Done and Cancelled show none. Outcomes that come from
// BASS or the encoder pass on the error code, while failures of the file itself show the system's
// text from detail.
void TFormMyLirano::ReportConversion(int format, const QString& target, int outcome, int errorCode, const QString& detail) {
  switch (static_cast<Outcome>(outcome)) {
    case Outcome::Done:
    case Outcome::Cancelled: return;
    case Outcome::SameFile:
      tell(this, "The target is the source file itself:\n" + target + "\nNothing was converted.");
      return;
    case Outcome::EmptySegment: tell(this, "The track holds no audio:\n" + target + "\nNothing was written."); return;
    case Outcome::OpenFailed: tell(this, "Couldn't open the file to convert for\n" + target, errorCode); return;
    case Outcome::StartFailed:
      // Reached only from a CD rip, where WAVE also goes through the encoder path; convertToWave()
      // does not return StartFailed.
      if (format == lirano::convert::kWaveFormat) tell(this, "Couldn't start PCM encoding...", errorCode);
      else
        tell(this, "Couldn't start encoding...\nMake sure Encoder is in the same\ndirecory as this Lirano.", errorCode);
      return;
    case Outcome::EncoderFailed:
      tell(this, "Encoding failed: the encoder " + lirano::convert::encoderProgram(format) +
                     " ended before the end.\nNothing was written to\n" + target, errorCode);
      return;
    case Outcome::WriteFailed: tell(this, "Couldn't write\n" + target + "\n(" + detail + ")"); return;
    case Outcome::FileLimit:
      tell(this, "The WAVE file reached 4 GiB, the most a WAVE file can hold:\n" + target +
                     "\nholds the audio up to there.");
      return;
    case Outcome::MoveFailed:
      tell(this, "Couldn't put the converted file in place of\n" + target + "\n(" + detail + ")\nAn old file there is kept.");
      return;
  }
}
