// The record button sb_decode: listed files and CUE tracks converted into the rip format, with the
// progress in LabelOp, a result mark on each line and a message for every failure.
#include <QDir>
#include <QFileInfo>

#include "platform/dialogs/DialogService.h"
#include "player/convert/ConversionJob.h"
#include "player/convert/EncoderCommands.h"
#include "player/playback/TrackListBox.h"
#include "player/shell/MyUtils.h"
#include "player/shell/TFormMyLirano.h"

namespace {

using lirano::convert::ConversionJob;
using Outcome = ConversionJob::Outcome;

const QString kRipMark = QStringLiteral("  --->  ");

void tell(QWidget* parent, const QString& text, int errorCode = -1) {
  platform::dialogs::MessageRequest request;
  request.text = errorCode < 0 ? text : text + "\r\n(error code: " + QString::number(errorCode) + ")";
  request.icon = errorCode < 0 ? platform::dialogs::MessageIcon::Information : platform::dialogs::MessageIcon::Error;
  platform::dialogs::DialogService::instance().message(parent, request);
}

}  // namespace

bool TFormMyLirano::ConversionRunning() const { return conversion_ && conversion_->running(); }

void TFormMyLirano::StopConversion() {
  if (conversion_) conversion_->cancel();
}

void TFormMyLirano::RipCdTracks() { tell(this, "Ripping needs an audio CD: insert a disc and choose its drive."); }

void TFormMyLirano::ClearRipMarks() {
  for (int i = 0; i < ListBox1->count(); ++i) {
    QListWidgetItem* item = ListBox1->item(i);
    if (const int at = item->text().indexOf(kRipMark); at >= 0) item->setText(item->text().left(at));
  }
}

void TFormMyLirano::sb_decodeClick() {
  if (ListBox1->count() == 0 || ConversionRunning()) return;
  QDir().mkpath(QDir(st.AppDir).filePath(st.RipDir));
  ShowOsd(QString::asprintf("%-16s", "<Record>") + st.ShownCaption);
  sb_decode->setEnabled(false);
  chb_decodeAll->setEnabled(false);
  LabelOp->show();
  if (st.CurrentMode == 0) {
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
    target = ripDir.filePath(MyUtils::SafeFileName(QFileInfo(source).completeBaseName()) + ext);
  }
  const bool ok = st.RipFormat == lirano::convert::kWaveFormat ? ConvertToWave(target, source, endSec, startSec)
                                                               : ConvertWithEncoder(target, source, endSec, startSec);
  if (conversion_->cancelled()) return;
  if (QListWidgetItem* item = ListBox1->item(index)) item->setText(item->text() + kRipMark + (ok ? "OK" : "Failed"));
  MyUtils::FitListWidth(ListBox1);
}

bool TFormMyLirano::ConvertWithEncoder(const QString& target, const QString& source, int endSec, int startSec) {
  const int format = lirano::convert::formatOfExtension("." + QFileInfo(target).suffix());
  QDir::setCurrent(st.AppDir);  // where the encoder programs are looked for first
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
