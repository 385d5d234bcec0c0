// The form's side of the reports that worker and callback threads send (PlayerInfo.h).
#include <QApplication>

#include "player/shell/TFormMyLirano.h"

using lirano::shell::PlayerInfo;

// The lambda holds its own copy of the report, because `text` is only a reference into the caller
// and may be gone by the time the form handles it.
void TFormMyLirano::PlayerInfoMessage(int code, qint64 value, const QString& text, quint64 generation) {
  PlayerInfo info{code, value, text, generation};
  // Queued to this form: a report still pending when the form goes away is discarded with it.
  uiCalls_->post([this, info] { HandlePlayerInfo(info); });
}

void TFormMyLirano::HandlePlayerInfo(const PlayerInfo& info) {
  using namespace lirano::shell;
  // Compared on delivery, not when posted, so a report that went stale while queued is dropped
  // too: one from generation 5 is ignored once the counter stands at 6.
  if (info.generation != 0 && info.generation != infoGeneration_.load()) return;
  // FormClose sets this before it frees the streams; a late report would otherwise overwrite the
  // closing caption or act on released handles.
  if (st.Closing) return;
  switch (info.code) {
    case InfoRadioConnecting:
      Label5->setCaption("connecting...");
      Label4->setCaption("");
      Label6->setCaption("");
      break;
    case InfoRadioOpenFailed:
      Label5->setCaption(QStringLiteral("Not playing. Can't play the stream.\r\n(error code: %1)").arg(info.value));
      QApplication::beep();
      break;
    case InfoRadioBuffering:
      Label5->setCaption(QStringLiteral("buffering... %1%").arg(info.value));
      if (!Timer1->isActive()) Timer1->start();
      Timer1->Tag = 0;
      break;
    case InfoRadioName:
      Label5->setCaption(info.text);
      break;
    // Both share Label6, so whichever arrives last is shown.
    case InfoRadioBitRate:
    case InfoRadioServerStatus:
      Label6->setCaption(info.text);
      break;
    case InfoRadioTitle:
      Label4->setCaption(info.text);
      break;
    case InfoRecordDumpEnded:
      RadioDumpEnded(static_cast<quint64>(info.value));
      break;
    case lirano::radio::kInfoRecordWriteFailed:
      RadioDumpFailed(static_cast<quint64>(info.value), info.text);
      break;
    case InfoRadioWmaPlaying:
      Label5->setCaption("Playing Radio with WMA Stream.");
      break;
    case InfoCaption:
      SetCaption(info.text);
      break;
    case InfoPressStop:
      ButtonStop->click();
      break;
    case InfoCdTrackEnded:
      // With value 0x8000000100020005 the low half is 0x00020005 (drive 2, track 5) and the high
      // half is handle 0x80000001; the cast drops the sign bits the shift brings in.
      CdTrackEnded(static_cast<DWORD>(info.value & 0xFFFFFFFF), static_cast<DWORD>(info.value >> 32));
      break;
    case lirano::radio::kInfoRadioOpened:
      AdoptOpenedRadioStream(info.generation);
      break;
    default:
      break;
  }
}
