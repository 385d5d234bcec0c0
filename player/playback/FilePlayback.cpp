// Audio Files mode: opening a file (MyBassPlay), the Open, Play, Pause and Stop buttons, and the MIDI
// route through SoundFonts or the system MIDI player.
#include <QFileInfo>

#include <cmath>

#include "platform/audio/bass.h"
#include "platform/audio/bassmidi.h"
#include "platform/audio/mci.h"
#include "platform/dialogs/DialogService.h"
#include "player/playback/OpenDialogFilter.h"
#include "player/playback/TrackListBox.h"
#include "player/shell/MyUtils.h"
#include "player/shell/TFormMyLirano.h"

namespace {

bool isMidiFile(const QString& path) {
  const QString suffix = QFileInfo(path).suffix().toLower();
  return suffix == "mid" || suffix == "midi" || suffix == "rmi" || suffix == "kar";
}

bool isCueFile(const QString& path) { return QFileInfo(path).suffix().toLower() == "cue"; }

// Halves go to the even number under the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
int roundedSeconds(double seconds) { return static_cast<int>(std::nearbyint(seconds)); }

// The system MIDI player takes the path inside double quotes: a path holding a quote cannot be put
// into its command without changing the command, so such a file is not handed to it.
bool openWithSystemMidiPlayer(const QString& path) {
  if (path.contains(u'"')) return false;
  // The alias is the name by which the later set, play, stop and close commands reach this file.
  const QByteArray open = "open \"" + path.toUtf8() + "\" alias MIDIfile";
  if (mciSendString(open.constData(), nullptr, 0, nullptr) != MCIERR_OK) return false;
  mciSendString("set MIDIfile time format ms", nullptr, 0, nullptr);
  mciSendString("play MIDIfile", nullptr, 0, nullptr);
  return true;
}

void closeSystemMidiPlayer() {
  mciSendString("stop MIDIfile", nullptr, 0, nullptr);
  mciSendString("close MIDIfile", nullptr, 0, nullptr);
}

}  // namespace

// Minutes are not split into hours: 3725 seconds gives "62:05".
QString TFormMyLirano::FormatMinSec(int seconds) {
  return QString::asprintf("%.2d:%.2d", seconds / 60, seconds % 60);
}

// Marks the start, the quarters and the end in whole seconds: a length of 200 shows 00:00, 00:50,
// 01:40, 02:30 and 03:20.
QString TFormMyLirano::TimeRuler(int length) {
  return "00:00" + QString(21, u' ') + FormatMinSec(length / 4) + QString(22, u' ') + FormatMinSec(length / 2) +
         QString(22, u' ') + FormatMinSec(3 * length / 4) + QString(20, u' ') + FormatMinSec(length);
}

QString TFormMyLirano::TrimmedLine(int index) const {
  const QListWidgetItem* item = ListBox1->item(index);
  // The list returns null for a row it does not have, which becomes an empty text.
  return item ? item->text().trimmed() : QString();
}

void TFormMyLirano::StopMidiPlayer() {
  // The flag is set only while the system player has a file open, so this may be called at any
  // time, as MyBassPlay and ButtonStopClick do.
  if (!st.MciMidiOpen) return;
  closeSystemMidiPlayer();
  st.MciMidiOpen = false;
}

// Replaces whatever is playing with a new stream. cueTrack 0 plays the whole file, and a number
// from 1 plays that track of st.CueSheet, which must already be filled. The result is true when a
// stream could be created.
bool TFormMyLirano::MyBassPlay(const QString& path, int cueTrack) {
  if (st.FileStream) BASS_StreamFree(st.FileStream);
  // The handle is cleared at once, so a failed open leaves 0 behind and not a freed stream.
  st.FileStream = 0;
  StopMidiPlayer();
  // The timer starts again only once a new stream exists and its length is known.
  Timer1->stop();
  const QByteArray file = path.toUtf8();
  if (!isMidiFile(path)) {
    FreeSoundFonts();
    st.FileStream = BASS_StreamCreateFile(file.constData(), 0, 0, cbox_en32->isChecked() ? BASS_SAMPLE_FLOAT : 0);
  } else if (LoadSoundFonts(false)) {
    st.FileStream = BASS_MIDI_StreamCreateFile(file.constData(), 0, 0, BASS_MIDI_NOFX, 0);
  } else if (openWithSystemMidiPlayer(path)) {
    // The system player makes the sound; this stream of the same file drives the display and the end.
    st.FileStream = BASS_StreamCreateFile(file.constData(), 0, 0, 0);
    if (st.FileStream)
      st.MciMidiOpen = true;
    else
      closeSystemMidiPlayer();  // nothing would ever stop it otherwise
  }
  if (cbox_enEQ->isChecked()) ApplyEq(st.FileStream);
  bool result = false;
  if (st.FileStream) {
    const double fileSeconds = BASS_ChannelBytes2Seconds(st.FileStream, BASS_ChannelGetLength(st.FileStream, BASS_POS_BYTE));
    if (cueTrack == 0) {
      PB1->Tag = roundedSeconds(fileSeconds);
      BASS_ChannelPlay(st.FileStream, FALSE);
    } else {
      const int start = CueStart(cueTrack);
      // The last track runs to the end of the file, the others to the start of the next one. With
      // starts 0 and 205 in a file of 400 seconds, track 1 lasts 205 and track 2 lasts 195.
      PB1->Tag = cueTrack >= CueTrackCount() ? roundedSeconds(fileSeconds) - start : CueStart(cueTrack + 1) - start;
      // The position is set before playing starts, so the beginning of the file is not heard
      // first.
      BASS_ChannelSetPosition(st.FileStream, BASS_ChannelSeconds2Bytes(st.FileStream, start), BASS_POS_BYTE);
      BASS_ChannelPlay(st.FileStream, FALSE);
      // Row 0 of the list holds the file name, so a track's number is also its row.
      ListBox1->setCurrentRow(cueTrack);
      st.CurrentTrack = cueTrack;
    }
    Label9->setCaption(TimeRuler(PB1->Tag));
    Timer1->start();
    result = true;
  }
  // A file that rounds to 0 seconds counts as 1 second long, so the bar is not left with a zero
  // length.
  if (PB1->Tag == 0) PB1->Tag = 1;
  return result;
}

bool TFormMyLirano::ShowOpenDialog(bool multiple, QStringList& files) {
  platform::dialogs::FileRequest request;
  request.title = "Open Audio File";
  request.folder = st.OpenDialogFolder;
  request.fileName = st.OpenDialogFileName;
  request.filter = open_dialog_filter::toQtFilter(st.OpenDialogFilter);
  request.multiple = multiple;
  files = platform::dialogs::DialogService::instance().openFiles(this, request);
  // Names that are not regular files are dropped. When none is left the result is false and
  // OpenDialogFileName stays as it was.
  files.erase(std::remove_if(files.begin(), files.end(), [](const QString& f) { return !QFileInfo(f).isFile(); }),
              files.end());
  if (files.isEmpty()) return false;
  st.OpenDialogFileName = files.first();
  return true;
}

// Tag selects where the files come from: 0 asks with a dialog, 1 and 2 use paths already in
// st.TrackPaths. Each case that leaves by break has a list ready for OpenCommonTail to start; a
// return means there is nothing more to start.
void TFormMyLirano::ButtonOpenClick() {
  if (st.CurrentMode == 1) {
    OpenCloseCdDoor();
    return;
  }
  if (st.CurrentMode != 0) return;
  switch (ButtonOpen->Tag) {
    case 0: {
      st.OpenDialogFileName.clear();
      QStringList files;
      if (!ShowOpenDialog(false, files)) return;
      // The sheet is dropped only after a file was chosen, so a cancelled dialog leaves the
      // current one usable.
      st.CueSheet.clear();
      if (isCueFile(st.OpenDialogFileName)) {
        if (!OpenCueSheet(st.OpenDialogFileName)) return;
      } else {
        LoadFolder();
      }
      break;
    }
    case 1:
      st.CueSheet.clear();
      if (st.TrackPaths.isEmpty()) return;
      st.OpenDialogFileName = st.TrackPaths.first();
      BLockUnlock->setSymbolFont(false);
      BLockUnlock->setCaption("+");
      BLockUnlock->setStyleSheet("font-weight: bold;");
      BLockUnlock->show();
      if (isCueFile(st.OpenDialogFileName)) {
        if (!OpenCueSheet(st.OpenDialogFileName)) return;
      } else {
        LoadFolder();
      }
      break;
    case 2:
      st.CueSheet.clear();
      ListBox1->clear();
      if (st.TrackPaths.isEmpty()) return;
      // Taken before the sort, so the file that came first is the one started. With "b.mp3" and
      // "A.mp3" the list shows A, b, and OpenCommonTail starts row 1.
      st.OpenDialogFileName = st.TrackPaths.first();
      if (isCueFile(st.OpenDialogFileName)) {
        if (!OpenCueSheet(st.OpenDialogFileName)) return;
      } else {
        // Paths are sorted before the rows are added, because a row number is used as the index
        // into TrackPaths.
        std::sort(st.TrackPaths.begin(), st.TrackPaths.end(),
                  [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
        for (const QString& path : st.TrackPaths) ListBox1->addItem(QFileInfo(path).fileName());
      }
      break;
    default:
      return;
  }
  OpenCommonTail();
}

// A CUE sheet naming one file is started (or reported) by the reader and the click ends there (false);
// a sheet naming several files becomes a plain list and the click goes on (true).
bool TFormMyLirano::OpenCueSheet(const QString& cuePath) {
  st.CueSheet = LoadCueSheet(cuePath);
  if (st.CueSheet != "LoadCueFile1") return false;
  LoadCueAsList(cuePath);
  // The marker text must not stay here: ButtonPlayClick takes any non-empty CueSheet for a
  // single-file sheet.
  st.CueSheet.clear();
  return true;
}

void TFormMyLirano::OpenCommonTail() {
  MyUtils::FitListWidth(ListBox1);
  FitFormHeight();
  // Track 0 stands when no path matches. That happens after a sheet was read as a list, if
  // OpenDialogFileName names the sheet and not one of its files.
  st.CurrentTrack = 0;
  for (int i = 0; i < st.TrackPaths.size(); ++i) {
    if (st.TrackPaths[i].compare(st.OpenDialogFileName, Qt::CaseInsensitive) == 0) {
      st.CurrentTrack = i;
      break;
    }
  }
  ListBox1->setCurrentRow(st.CurrentTrack);
  const bool played = !st.TrackPaths.isEmpty() && ListBox1->count() > 0 && MyBassPlay(st.TrackPaths[st.CurrentTrack], 0);
  if (!played) {
    ListBox1->clear();
    st.TrackPaths.clear();
    ButtonStopClick();
    // Set after ButtonStopClick, which writes a caption of its own.
    SetCaption("Unsupported File Format.");
    return;
  }
  SetCaption("Play " + TrimmedLine(st.CurrentTrack));
  EnableTransport();
  st.Stopped = false;
  st.Paused = false;
}

void TFormMyLirano::EnableTransport() {
  for (QWidget* control : std::initializer_list<QWidget*>{ButtonPause, ButtonPlay, ButtonStop, ButtonNext, ButtonPrev, PB1, ButtonOpen})
    control->setEnabled(true);
}

void TFormMyLirano::ButtonPlayClick() {
  if (st.CurrentMode != 0) {
    PlayCdTrack();
    return;
  }
  if (ListBox1->count() == 0) return;
  if (ListBox1->currentRow() < 0) ListBox1->setCurrentRow(0);
  st.CurrentTrack = ListBox1->currentRow();
  // A paused stream goes on from where it stood; otherwise the selected row is opened anew.
  if (st.Paused) {
    BASS_ChannelPlay(st.FileStream, FALSE);
    ButtonPause->setEnabled(true);
    SetCaption("Play " + TrimmedLine(st.CurrentTrack));
  } else {
    if (!st.CueSheet.isEmpty()) {
      // Row 0 is the line of the file itself, so playing it means starting with track 1.
      if (st.CurrentTrack == 0) st.CurrentTrack = 1;
      SetCaption("Play " + TrimmedLine(st.CurrentTrack));
      MyBassPlay(CueFile(), st.CurrentTrack);
    } else {
      SetCaption("Play " + TrimmedLine(st.CurrentTrack));
      // The list can have more rows than there are paths, since a sheet read as a list adds one
      // row per title but one path per file.
      if (st.CurrentTrack < st.TrackPaths.size()) MyBassPlay(st.TrackPaths[st.CurrentTrack], 0);
    }
    for (QWidget* control : std::initializer_list<QWidget*>{ButtonStop, ButtonPause, PB1, ButtonNext, ButtonPrev})
      control->setEnabled(true);
    st.Stopped = false;
  }
  st.Paused = false;
}

void TFormMyLirano::ButtonPauseClick() {
  if (st.CurrentMode != 0) {
    PauseCdTrack();
    return;
  }
  // While the system MIDI player makes the sound, pausing the stream would stop only the display,
  // so the click is ignored.
  if (st.MciMidiOpen) return;
  if (st.Paused) {
    SetCaption("Play " + TrimmedLine(st.CurrentTrack));
    BASS_ChannelPlay(st.FileStream, FALSE);
  } else {
    SetCaption("Pause " + TrimmedLine(st.CurrentTrack));
    BASS_ChannelPause(st.FileStream);
  }
  st.Paused = !st.Paused;
}

// Stops playback and resets the display in either mode. Opening also uses it to clean up after a
// failure, when the list has already been emptied.
void TFormMyLirano::ButtonStopClick() {
  if (st.CurrentMode == 0) {
    Timer1->stop();
    StopMidiPlayer();
    // An ended stream still holds its decoder and file: it is freed as well as a playing one.
    if (st.FileStream) BASS_StreamFree(st.FileStream);
    st.FileStream = 0;
    // CurrentTrack can point past a list that was just cleared; the caption then names no track.
    const bool lineExists = st.CurrentTrack >= 0 && st.CurrentTrack < ListBox1->count();
    SetCaption(lineExists ? "AF - Stop " + TrimmedLine(st.CurrentTrack) : QString("Audio Files - Stopped"));
  } else {
    StopCdTrack();
  }
  // From here on the reset is shared by files and CD. ButtonPlay is left alone.
  PBL->Tag = PBR->Tag = 0;
  PBL->setValue(0);
  PBR->setValue(0);
  st.Paused = false;
  ButtonPause->setEnabled(false);
  ButtonStop->setEnabled(false);
  PB1->setEnabled(false);
  st.Stopped = true;
  PB1->setValue(0);
  Label1->setCaption(QString::asprintf("%.2d   ", 0) + "00:00");
  Label9->setCaption("00:00");
}

void TFormMyLirano::ListBox1DblClick() {
  // Without this, a double click during a pause would resume the old stream in ButtonPlayClick and
  // not start the chosen row.
  st.Paused = false;
  ButtonPlayClick();
}
