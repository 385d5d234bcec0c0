// The radio panel's record button: a direct dump of an MP3 station's downloaded bytes, or an encoder
// recording of any other stream (and of stations set to "Force Encode"). The dump is RadioDump in the
// radio opener (written by the download callback), the encoder recording is EncoderRecording; these
// bodies wire them to the controls.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/dialogs/DialogService.h"
#include "player/convert/EncoderCommands.h"
#include "player/radio/RadioList.h"
#include "player/radio/TMyButton.h"
#include "player/shell/TFormMyLirano.h"

using lirano::radio::kStations;
using lirano::record::EncoderRecording;
using platform::dialogs::MessageButtons;
using platform::dialogs::MessageIcon;
using platform::dialogs::showMessage;

namespace {

void tellError(QWidget* parent, const QString& text) {
  showMessage(text, MessageIcon::Error, MessageButtons::Ok, QString(), parent);
}

QString errorCodeText(int code) { return "\n(error code: " + QString::number(code) + ")"; }

}  // namespace

void TFormMyLirano::CreateRadioRecording() {
  recording_ = std::make_unique<EncoderRecording>();
  connect(BNetRadioRec, &QPushButton::clicked, this, [this] { BNetRadioRecClick(); });
  BNetRadioRec->setEnabled(true);
}

void TFormMyLirano::ShowRecordButton(bool recording) {
  Label17->setVisible(recording);
  BNetRadioRec->setCaption(recording ? "<" : "=");
  BNetRadioRec->setToolTip(recording ? "Stop Record" : "Start Record");
}

void TFormMyLirano::BNetRadioRecClick() {
  if (!Timer1->isActive()) return;
  // A running recording of either kind ends on this press.
  if (st.Recording) {
    StopRecording();
    ReattachEq();
    ShowOsd(st.ShownCaption);
    return;
  }
  if (radio_->dump().active()) {
    EndRadioDump();
    ShowOsd(st.ShownCaption);
    return;
  }
  if (!st.RadioStream) return;  // still opening: nothing to record yet
  BASS_CHANNELINFO info{};
  BASS_ChannelGetInfo(st.RadioStream, &info);
  const bool forced = st.CurrentStation >= 1 && st.CurrentStation <= kStations &&
                      StationButtons[static_cast<size_t>(st.CurrentStation - 1)]->ForceEncode;
  if (info.ctype != BASS_CTYPE_STREAM_MP3 || forced) {
    // The recording is made without the equalizer.
    if (cbox_enEQ->isChecked()) RemoveEq(st.RadioStream);
    StartRecording(RecFileName(lirano::convert::formatExtension(st.RecFormat)));
    if (!st.Recording) {
      ReattachEq();
      return;
    }
  } else {
    const QString path = RecFileName(".mp3");
    std::string error;
    if (!radio_->dump().start(QFile::encodeName(path).toStdString(), error)) {
      tellError(this, "Couldn't create the recording file\n" + path + "\n(" + QString::fromLocal8Bit(error) + ")");
      return;
    }
    RecordDumpPath = path;
    ShowRecordButton(true);
  }
  ShowOsd(QString::asprintf("%-16s", "<Record>") + st.ShownCaption);
}

void TFormMyLirano::ReattachEq() {
  // Not twice: the box may have been ticked (and the equalizer attached) during the recording.
  if (cbox_enEQ->isChecked() && !st.EqFx[0]) ApplyEq(st.RadioStream);
}

void TFormMyLirano::StartRecording(const QString& path) {
  QDir::setCurrent(st.AppDir);  // where the encoder programs are looked for first
  const EncoderRecording::StartResult result = recording_->start(st.RadioStream, path, st.RecBitrate);
  switch (result.outcome) {
    case EncoderRecording::StartOutcome::Started:
      ShowRecordButton(true);
      st.Recording = true;
      return;
    case EncoderRecording::StartOutcome::TemporaryFailed:
      tellError(this, "Couldn't write in\n" + QFileInfo(path).absolutePath() + "\n(" + result.detail + ")");
      return;
    case EncoderRecording::StartOutcome::PcmFailed: BassErrorBox("Couldn't start PCM encoding..."); return;
    case EncoderRecording::StartOutcome::EncoderFailed:
      BassErrorBox("Couldn't start encoding...\nMake sure Encoder is in the same\ndirecory as this Lirano.");
      return;
    case EncoderRecording::StartOutcome::NotActive: tellError(this, "Couldn't start recording!"); return;
  }
}

void TFormMyLirano::StopRecording() {
  // The dump ends with its stream too: whoever stops the recording is about to free or replace it.
  EndRadioDump();
  if (!st.Recording) return;
  const int format = recording_->format();
  const QString target = recording_->target();
  const EncoderRecording::StopResult result = recording_->stop();
  st.Recording = false;
  ShowRecordButton(false);
  if (st.Closing) return;  // no box holds up the shutdown; the file is in place or kept as said below
  const QString encoder = format == lirano::convert::kWaveFormat
                              ? QStringLiteral("WAVE writer")
                              : "encoder " + lirano::convert::encoderProgram(format);
  switch (result.outcome) {
    case EncoderRecording::StopOutcome::Done:
    case EncoderRecording::StopOutcome::NotRunning: return;
    case EncoderRecording::StopOutcome::EncoderEnded:
      tellError(this, "The " + encoder + " ended before the recording was stopped.\nWhat it wrote is kept in\n" +
                          result.keptAt + errorCodeText(result.errorCode));
      return;
    case EncoderRecording::StopOutcome::NothingRecorded:
      tellError(this, "The " + encoder + " ended before it wrote anything.\nNothing was recorded." +
                          errorCodeText(result.errorCode));
      return;
    case EncoderRecording::StopOutcome::MoveFailed:
      tellError(this, "Couldn't put the recording in place of\n" + target + "\n(" + result.detail + ")\nIt is kept as\n" +
                          result.keptAt);
      return;
  }
}

void TFormMyLirano::EndRadioDump() {
  if (!radio_ || !radio_->dump().active()) return;
  std::string error;
  const bool written = radio_->dump().stop(&error);
  ShowRecordButton(false);
  if (!written && !st.Closing)
    tellError(this, "Couldn't finish the recording file\n" + RecordDumpPath + "\n(" + QString::fromLocal8Bit(error) + ")");
}

void TFormMyLirano::RadioDumpEnded(quint64 number) {
  // Only the dump still shown: a newer one keeps its button.
  if (number != radio_->dump().number() || radio_->dump().active()) return;
  ShowRecordButton(false);
  ResetRadioPauseButton();
}

void TFormMyLirano::RadioDumpFailed(quint64 number, const QString& why) {
  if (number != radio_->dump().number() || radio_->dump().active()) return;
  ShowRecordButton(false);
  ShowOsd(st.ShownCaption);
  tellError(this, "Recording stopped: couldn't write\n" + RecordDumpPath + "\n(" + why + ")\nWhat was written before is kept.");
}

void TFormMyLirano::WatchRecording() {
  // An encoder that ended by itself (the program died, the disk is full) ends the recording now.
  if (!st.Recording || recording_->encoderAlive()) return;
  StopRecording();
  ReattachEq();
  ShowOsd(st.ShownCaption);
}
