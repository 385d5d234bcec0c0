// The Audio CD mode of the form: the drive list, the track list with CD-TEXT, playback through one CD
// stream per drive, the door and its lock, the tray poll, and the form's side of the CDDB look-up.
#include <QApplication>
#include <QEventLoop>

#include <cmath>

#include "platform/audio/basscd.h"
#include "platform/dialogs/DialogService.h"
#include "player/cd/CdPlayback.h"
#include "player/cd/CdTrackList.h"
#include "player/cd/CddbAnswer.h"
#include "player/playback/TrackListBox.h"
#include "player/shell/MyUtils.h"
#include "player/shell/TFormMyLirano.h"

using lirano::cd::CdPlayback;

namespace {

// Drive numbers run from 0 to 9: the scan in FillCdDrives stops there, and CdTrackEnded refuses
// larger ones.
constexpr int kMaxDrives = 10;

// Returns a reference, so callers can store a new handle in the slot or zero it. The clamp keeps
// the index inside the range: -1 reaches slot 0 and 12 reaches slot 9.
HSTREAM& streamOf(PlayerState& st, int drive) { return st.CdStreams[static_cast<size_t>(std::clamp(drive, 0, kMaxDrives - 1))]; }

// The end sync of CD streams, on the library's callback thread: the report goes to the form queued.
void CdTrackEndedSync(HSYNC, DWORD channel, DWORD, void* user) {
  // The result carries the drive in its high word and the track in its low word, both from 0:
  // 0x00010004 is the fifth track of the second drive. CdTrackEnded takes it apart again.
  const DWORD ended = BASS_CD_StreamGetTrack(channel);
  if (ended == static_cast<DWORD>(-1)) return;
  // The stream handle travels in the upper 32 bits, so that CdTrackEnded can compare it with the
  // drive's present stream and recognise a stale report.
  static_cast<TFormMyLirano*>(user)->PlayerInfoMessage(lirano::shell::InfoCdTrackEnded,
                                                       static_cast<qint64>(channel) << 32 | ended);
}

}  // namespace

// The client's error text is left out of the connection; HttpCRequestDone builds its message from
// the error number.
void TFormMyLirano::CreateCdControls() {
  cd_ = std::make_unique<CdPlayback>();
  cb_CDDBserver->addItems(lirano::cd::cddbServerLines());
  connect(CBCDdrives, &QComboBox::activated, this, [this] { CBCDdrivesChange(); });
  connect(&cd_->cddb, &lirano::cd::CddbClient::requestDone, this,
          [this](int error, const QString&, const QByteArray& body) { HttpCRequestDone(error, body); });
}

// ---- start-up, leaving the mode, close ----

void TFormMyLirano::FillCdDrives() {
  CBCDdrives->clear();
  BASS_CD_INFO info{};
  int found = 0;
  // The first number without a drive ends the scan, so row n of the box is drive n. The rest of
  // the mode relies on this when it uses the row as the drive number.
  for (; found < kMaxDrives && BASS_CD_GetInfo(static_cast<DWORD>(found), &info); ++found) {
    CBCDdrives->addItem(QString("%1: %2 - %3")
                            .arg(QString::fromUtf8(info.name), QString::fromUtf8(info.vendor), QString::fromUtf8(info.product)));
  }
  // This row also gives index 0, so st.CdDrive stays a valid slot number even when no drive
  // exists.
  if (found == 0) CBCDdrives->addItem("No CD drives found", -1);
  for (int drive = 0; drive < found; ++drive) {
    // A door this program locked before it ended abnormally would stay locked for good.
    BASS_CD_Door(static_cast<DWORD>(drive), BASS_CD_DOOR_UNLOCK);
    BASS_CD_Release(static_cast<DWORD>(drive));
  }
  // The stored text must match the whole row, drive number and names included; otherwise the first
  // row is chosen.
  const int saved = CBCDdrives->findText(storedCdDriveText_, Qt::MatchExactly);
  CBCDdrives->setCurrentIndex(saved >= 0 ? saved : 0);
  st.CdDrive = CBCDdrives->currentIndex();
}

// Acts on st.CdDrive as it stands, so a change of drive must call this before storing the new
// number. The raised generation makes HttpCRequestDone drop an answer that was requested for the
// old list.
void TFormMyLirano::ReleaseCdDrive() {
  // A look-up in flight belongs to the disc that is being let go.
  cd_->cddb.cancel();
  ++cd_->listGeneration;
  BASS_CD_Release(static_cast<DWORD>(st.CdDrive));
}

// Frees the playback and the recording stream of the current drive and zeroes both slots. A late
// end report then no longer matches in CdTrackEnded, and the next PlayCdTrack creates a new
// stream.
void TFormMyLirano::StopCdAndRipStreams() {
  for (HSTREAM* stream : {&streamOf(st, st.CdDrive), &st.RipStreams[static_cast<size_t>(std::clamp(st.CdDrive, 0, 9))]}) {
    if (*stream) {
      BASS_ChannelStop(*stream);
      BASS_StreamFree(*stream);
    }
    *stream = 0;
  }
  if (BASS_CD_DoorIsLocked(static_cast<DWORD>(st.CdDrive))) BASS_CD_Door(static_cast<DWORD>(st.CdDrive), BASS_CD_DOOR_UNLOCK);
}

void TFormMyLirano::CBCDdrivesChange() {
  ReleaseCdDrive();
  st.CdDrive = std::max(0, CBCDdrives->currentIndex());
  // Pending repaints and queued calls run before the disc is read, while user input waits, so no
  // second drive choice can cut in here.
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  ReadCdTracks();
}

// ---- the track list ----

void TFormMyLirano::ReadCdTracks() {
  if (CBCDdrives->isHidden()) return;
  const auto drive = static_cast<DWORD>(st.CdDrive);
  const DWORD count = BASS_CD_GetTracks(drive);
  ListBox1->clear();
  // Whatever a look-up in flight would rename belongs to the list just cleared.
  cd_->cddb.cancel();
  ++cd_->listGeneration;
  // Without a readable disc the list stays empty, and CdTick tries again on later ticks as long as
  // the door is closed. This return comes before the timer is stopped, so it can't leave the timer
  // off.
  if (count == static_cast<DWORD>(-1)) return;
  const bool timerWasOn = Timer1->isActive();
  // CdTick calls this method whenever the list is empty, so the timer rests while the list is
  // being filled.
  Timer1->stop();
  const char* text = BASS_CD_GetID(drive, BASS_CDID_TEXT);
  // The library keeps the block until its next call for the drive: take a copy of it.
  QByteArray block;
  if (text) {
    // Stops at the second of two zero bytes, or at once if the block is empty. For "A", 0, "B", 0,
    // 0 the size ends at 4 and five bytes are copied, end marker included. The limit bounds the
    // walk if no marker turns up.
    size_t size = 0;
    while (size + 1 < 64 * 1024 + 2 && !(text[size] == '\0' && (size == 0 || text[size - 1] == '\0'))) ++size;
    block = QByteArray(text, static_cast<qsizetype>(size + 1));
  }
  // Only a disc without CD-TEXT is looked up. The query must start after the generation was raised
  // above, because CddbGet records that value and a later change would discard the answer.
  if (!text && st.UseCddb && cd_->cddb.ready()) StartCddbQuery();
  // An audio CD has at most 99 tracks. The index counts from 0 but the keys from 1, so i = 2 looks
  // for "TITLE3=".
  for (DWORD i = 0; i < count && i < 99; ++i) {
    std::optional<QString> title;
    if (text) title = lirano::cd::cdTextValue(block.constData(), static_cast<size_t>(block.size()), QString("TITLE%1=").arg(i + 1));
    const DWORD length = BASS_CD_GetTrackLength(drive, i);
    // The library's failure value is an unsigned -1; widened as it is, it would become 4294967295
    // bytes. As a signed -1 it makes trackLine write "(data)".
    const int64_t bytes = length == static_cast<DWORD>(-1) ? -1 : static_cast<int64_t>(length);
    ListBox1->addItem(lirano::cd::trackLine(static_cast<int>(i), title, bytes));
  }
  const bool any = ListBox1->count() > 0;
  if (any) ListBox1->setCurrentRow(0);
  for (TButton* b : {ButtonPrev, ButtonNext, ButtonPlay}) b->setEnabled(any);
  for (TButton* b : {ButtonPause, ButtonStop}) b->setEnabled(false);
  MyUtils::FitListWidth(ListBox1);
  FitFormHeight();
  // A stream can outlive a new reading of the list. Its track is then selected again, and PB1->Tag
  // gets back the track's length in seconds, on which SeekCdTrack and CdTick base their
  // percentages.
  const HSTREAM stream = streamOf(st, st.CdDrive);
  const DWORD current = stream ? BASS_CD_StreamGetTrack(stream) : static_cast<DWORD>(-1);
  if (current != static_cast<DWORD>(-1) && static_cast<int>(current & 0xFFFF) < ListBox1->count()) {
    st.CurrentTrack = static_cast<int>(current & 0xFFFF);
    ListBox1->setCurrentRow(st.CurrentTrack);
    const DWORD length = BASS_CD_GetTrackLength(drive, current & 0xFFFF);
    PB1->Tag = lirano::cd::trackSeconds(length == static_cast<DWORD>(-1) ? -1 : static_cast<int64_t>(length));
    Label9->setCaption(TimeRuler(PB1->Tag));
  }
  if (timerWasOn) Timer1->start();
}

// ---- playback ----

void TFormMyLirano::PlayCdTrack(int drive, int track) {
  HSTREAM& stream = streamOf(st, drive);
  if (stream) {
    if (!BASS_CD_StreamSetTrack(stream, static_cast<DWORD>(track))) {
      BassErrorBox("Can't play the track");
      return;
    }
  } else {
    stream = BASS_CD_StreamCreate(static_cast<DWORD>(drive), static_cast<DWORD>(track), 0);
    if (!stream) {
      BassErrorBox("Can't play the track");
      return;
    }
    BASS_ChannelSetSync(stream, BASS_SYNC_END, 0, CdTrackEndedSync, this);
    if (cbox_enEQ->isChecked()) ApplyEq(stream);
  }
  // The progress bar belongs to the drive on show, so a stream on another drive leaves its length
  // alone.
  if (drive == st.CdDrive) {
    const QWORD length = BASS_ChannelGetLength(stream, BASS_POS_BYTE);
    PB1->Tag = lirano::cd::trackSeconds(length == static_cast<QWORD>(-1) ? -1 : static_cast<int64_t>(length));
  }
  Label9->setCaption(TimeRuler(PB1->Tag));
  BASS_ChannelPlay(stream, FALSE);
}

void TFormMyLirano::CdTrackEnded(DWORD ended, DWORD channel) {
  const int drive = static_cast<int>(ended >> 16);
  const int track = static_cast<int>(ended & 0xFFFF);
  // A stream stopped or replaced since it ended says nothing about the one playing now.
  if (drive >= kMaxDrives || channel == 0 || streamOf(st, drive) != channel) return;
  const DWORD tracks = BASS_CD_GetTracks(static_cast<DWORD>(drive));
  // Zero tracks must be caught here too, because the count is the divisor below.
  if (tracks == static_cast<DWORD>(-1) || tracks == 0) {
    // The disc went away while it played: there is no next track to move to.
    BASS_StreamFree(channel);
    streamOf(st, drive) = 0;
    if (drive == st.CdDrive) {
      ListBox1->clear();
      ButtonStopClick();
    }
    return;
  }
  // Wraps after the last track: on a disc of 12, index 4 leads to 5 and index 11 to 0. A result of
  // 0 therefore means the disc has played through, and without repeat playback ends.
  const int next = (track + 1) % static_cast<int>(tracks);
  if (drive == st.CdDrive) {
    st.CurrentTrack = next;
    ListBox1->setCurrentRow(next);
  }
  if (next == 0 && !ChBoxRep->isChecked()) {
    PB1->setValue(0);
    BASS_CD_StreamSetTrack(streamOf(st, st.CdDrive), 0);
    SetCaption("Stop Audio CD");
    ButtonStopClick();
    SetCaption("Stop Audio CD");
    return;
  }
  PlayCdTrack(drive, next);
  if (ListBox1->currentRow() >= 0) SetCaption("Play " + TrimmedLine(st.CurrentTrack));
}

void TFormMyLirano::PlayCdTrack() {
  if (st.CurrentMode != 1 || ListBox1->count() == 0) return;
  if (RipRunning()) {
    BassErrorBox("First Stop Recording!");
    return;
  }
  ButtonOpen->setEnabled(false);
  if (ListBox1->currentRow() < 0) ListBox1->setCurrentRow(0);
  st.CurrentTrack = ListBox1->currentRow();
  SetCaption("Play " + TrimmedLine(st.CurrentTrack));
  // A paused stream continues from its position, as FALSE asks for no restart. Without a stream
  // there is nothing to resume, and the track starts afresh.
  if (st.Paused && streamOf(st, st.CdDrive)) {
    BASS_ChannelPlay(streamOf(st, st.CdDrive), FALSE);
    ButtonPause->setEnabled(true);
  } else {
    // A drive that refuses the speed only causes a beep; playback goes on.
    if (!BASS_CD_SetSpeed(static_cast<DWORD>(st.CdDrive), 600)) QApplication::beep();
    for (QWidget* control : std::initializer_list<QWidget*>{ButtonStop, ButtonPause, PB1, ButtonNext, ButtonPrev})
      control->setEnabled(true);
    st.Stopped = false;
    PlayCdTrack(st.CdDrive, st.CurrentTrack);
  }
  st.Paused = false;
}

void TFormMyLirano::PauseCdTrack() {
  if (st.CurrentMode != 1) return;
  st.Paused = true;
  ButtonPause->setEnabled(false);
  SetCaption("Pause Audio CD");
  BASS_ChannelPause(streamOf(st, st.CdDrive));
}

void TFormMyLirano::StopCdTrack() {
  HSTREAM& stream = streamOf(st, st.CdDrive);
  if (stream) {
    BASS_ChannelStop(stream);
    BASS_StreamFree(stream);
  }
  stream = 0;
  ButtonOpen->setEnabled(true);
  // The list may have been cleared before the stop, as CdTick does when the disc is gone, so the
  // line is read only if it exists.
  const bool lineExists = st.CurrentTrack >= 0 && st.CurrentTrack < ListBox1->count();
  SetCaption(lineExists ? "ACD - Stop " + TrimmedLine(st.CurrentTrack) : QString("Audio CD - Stopped"));
}

void TFormMyLirano::SeekCdTrack(int percent) {
  const HSTREAM stream = streamOf(st, st.CdDrive);
  if (!stream) return;
  // PB1->Tag is the length in seconds: 50 percent of 245 gives 122, rounded down.
  const int seconds = percent * PB1->Tag / 100;
  BASS_ChannelSetPosition(stream, BASS_ChannelSeconds2Bytes(stream, seconds), BASS_POS_BYTE);
}

// ---- the door ----

void TFormMyLirano::OpenCloseCdDoor() {
  // The empty list makes CdTick read the disc again once the door is closed.
  ListBox1->clear();
  st.Paused = false;
  const auto drive = static_cast<DWORD>(st.CdDrive);
  BASS_CD_Door(drive, BASS_CD_DoorIsOpen(drive) ? BASS_CD_DOOR_CLOSE : BASS_CD_DOOR_OPEN);
}

void TFormMyLirano::LockUnlockCdDoor() {
  const auto drive = static_cast<DWORD>(st.CdDrive);
  if (BASS_CD_DoorIsLocked(drive)) {
    BASS_CD_Door(drive, BASS_CD_DOOR_UNLOCK);
    BLockUnlock->setCaption(QString(QChar(0xCF)));
    BLockUnlock->Tag = 0;
  } else {
    BASS_CD_Door(drive, BASS_CD_DOOR_LOCK);
    BLockUnlock->setCaption(QString(QChar(0xD0)));
    BLockUnlock->Tag = 1;
  }
}

// ---- the tick ----

void TFormMyLirano::CdTick() {
  const auto drive = static_cast<DWORD>(st.CdDrive);
  HSTREAM& stream = streamOf(st, st.CdDrive);
  // A paused stream counts as active, so its position stays on display and Stop remains enabled.
  const bool active = stream && BASS_ChannelIsActive(stream) != BASS_ACTIVE_STOPPED;
  UpdateLevelMeters(stream, st.Paused || !active);
  if (Timer1->Tag % 2 == 0) {
    SetCaption(Caption());
    BLockUnlock->setCaption(QString(QChar(BASS_CD_DoorIsLocked(drive) ? 0xD0 : 0xCF)));
  }
  if (active) {
    const QWORD bytes = BASS_ChannelGetPosition(stream, BASS_POS_BYTE);
    const int elapsed = bytes == static_cast<QWORD>(-1) ? 0 : static_cast<int>(BASS_ChannelBytes2Seconds(stream, bytes));
    // Avoids a division by zero when no length is known. With 61 of 245 seconds elapsed the bar
    // shows 25.
    const int tag = PB1->Tag > 0 ? PB1->Tag : 1;
    PB1->setValue(std::clamp(static_cast<int>(std::nearbyint(elapsed * 100.0 / tag)), 0, 100));
    Label1->setCaption(QString::asprintf("%.2d   ", st.CurrentTrack + 1) + FormatMinSec(Label1->Tag == 1 ? PB1->Tag : elapsed));
    if (Timer1->Tag % 10 == 0 && !Label34->isHidden()) Label34->setCaption(StreamInfoText(stream));
    ButtonPause->setEnabled(!st.Paused);
    ButtonStop->setEnabled(true);
    return;
  }
  if (ListBox1->count() > 0) {
    // With the list emptied here, later ticks reach the last line and wait for the next disc.
    if (!BASS_CD_IsReady(drive)) {  // an open door is no ready disc either
      if (stream) BASS_StreamFree(stream);
      stream = 0;
      ListBox1->clear();
      ButtonStopClick();
    }
    return;
  }
  if (!BASS_CD_DoorIsOpen(drive)) ReadCdTracks();
}

// ---- CDDB ----

void TFormMyLirano::CddbGet(const QString& path, int tag) {
  const QStringList servers = lirano::cd::cddbServerLines();
  const QString line = st.CddbServer >= 0 && st.CddbServer < servers.size() ? servers[st.CddbServer] : servers.first();
  // Tag names the step the answer belongs to, 1 for the query and 2 for the read. It survives
  // get(), which drops an older request without clearing Tag as cancel() would.
  cd_->cddb.Tag = tag;
  cd_->cddbGeneration = cd_->listGeneration;
  cd_->cddb.get(lirano::cd::cddbHostOf(line) + path, {st.ProxyHost, st.ProxyPort, st.ProxyUser, st.ProxyPassword});
}

void TFormMyLirano::StartCddbQuery() {
  const char* id = BASS_CD_GetID(static_cast<DWORD>(st.CdDrive), BASS_CDID_CDDB);
  if (!id) return;
  CddbGet(lirano::cd::cddbQueryPath(QString::fromLatin1(id)), 1);
}

void TFormMyLirano::CddbIssueRead(const QString& category, const QString& discId) {
  CddbGet(lirano::cd::cddbReadPath(category, discId), 2);
}

void TFormMyLirano::HttpCRequestDone(int error, const QByteArray& body) {
  const int tag = cd_->cddb.Tag;
  // Cleared before the answer is handled, because CddbIssueRead below sets it anew for the second
  // step.
  cd_->cddb.Tag = 0;
  // An answer for a list that has been read again, or for a mode that was left, is dropped.
  if (cd_->cddbGeneration != cd_->listGeneration || st.CurrentMode != 1 || st.Closing) return;
  const QStringList lines = lirano::cd::answerLines(body);
  // Stays 0 if the step brought nothing usable, which leads to the question at the end; otherwise
  // it is 1 after a match, or the number of lines handled.
  int n = 0;
  if (error & 0xFFFF) {
    platform::dialogs::MessageRequest request;
    request.text = QString::asprintf("Socket Error = (%d) ", error & 0xFFFF) + MyUtils::SystemErrorText(error & 0xFFFF);
    platform::dialogs::DialogService::instance().message(this, request);
    return;
  }
  if (tag == 1) {
    const lirano::cd::QueryMatch match = lirano::cd::parseQueryAnswer(lines);
    if (match.found) {
      CddbIssueRead(match.category, match.discId);
      n = 1;
    }
  } else if (tag == 2) {
    for (const QString& title : lirano::cd::readAnswerTitles(lines)) {
      // Titles beyond the last list line are ignored.
      if (n > ListBox1->count() - 1) break;
      QListWidgetItem* item = ListBox1->item(n);
      item->setText(lirano::cd::renamedTrackLine(item->text(), n, title));
      ++n;
    }
    if (n > 0) MyUtils::FitListWidth(ListBox1);
  }
  if (n != 0) return;
  platform::dialogs::MessageRequest request;
  request.text = "CDDB server is busy or CD id is not in CDDB. Tray again?";
  request.icon = platform::dialogs::MessageIcon::Warning;
  request.buttons = platform::dialogs::MessageButtons::YesNo;
  if (platform::dialogs::DialogService::instance().message(this, request) == platform::dialogs::MessageResult::Yes)
    StartCddbQuery();
}
