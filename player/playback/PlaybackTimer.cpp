// The 200 ms tick while something plays: level meters, position bar, time display, information text,
// the end of a track and the change from one CUE track to the next; seeking on the position bar.
#include <cmath>

#include "platform/audio/bass.h"
#include "player/playback/TrackListBox.h"
#include "player/shell/TFormMyLirano.h"

namespace {

constexpr int kLevelFall = 1500;     // how far a held level falls per tick
constexpr int kLevelPerPercent = 327;  // 32768 shows 100

int roundedSeconds(double seconds) { return static_cast<int>(std::nearbyint(seconds)); }

}  // namespace

// One tick's fall, stopping at zero. After a full-scale peak of 32768 followed by silence, the
// held level needs 22 ticks to get there: 21 falls leave 1268, and the next gives 0.
int TFormMyLirano::FallenLevel(int held) { return held <= kLevelFall ? 0 : held - kLevelFall; }

// Whole-number division, so 32700 up to 32768 all show 100 and anything below 327 shows an empty
// bar.
int TFormMyLirano::MeterPosition(int held) { return held / kLevelPerPercent; }

// The Tag of PBL and PBR holds the level in BASS units, while the bar itself gets a percentage.
// The held level falls first and a louder reading then replaces it, so peaks jump up at once and
// sink slowly: held 20000 with a new reading of 10000 becomes 18500 and shows 56.
void TFormMyLirano::UpdateLevelMeters(DWORD handle, bool silent) {
  if (!handle || BASS_ChannelIsActive(handle) == BASS_ACTIVE_STOPPED || silent) {
    PBL->Tag = PBR->Tag = 0;
  } else {
    PBL->Tag = FallenLevel(PBL->Tag);
    PBR->Tag = FallenLevel(PBR->Tag);
    DWORD level = BASS_ChannelGetLevel(handle);
    if (level == static_cast<DWORD>(-1)) level = 0;  // a failed reading is silence, not full scale
    // BASS packs both channels into one value, left in the low word and right in the high word.
    const int left = std::min<int>(level & 0xFFFF, 32768);
    const int right = std::min<int>(level >> 16, 32768);
    if (left > PBL->Tag) PBL->Tag = left;
    if (right > PBR->Tag) PBR->Tag = right;
  }
  PBL->setValue(MeterPosition(PBL->Tag));
  PBR->setValue(MeterPosition(PBR->Tag));
}

void TFormMyLirano::Timer1Timer() {
  ++Timer1->Tag;
  // The list's tag counts ticks since the last mouse press on it. On the fourth tick the selection
  // returns to the current track, which leaves the user a moment with another line selected.
  ListBox1->setTag(ListBox1->tag() + 1);
  if (ListBox1->tag() > 3 && !st.Stopped) {
    ListBox1->setCurrentRow(st.CurrentTrack);
    ListBox1->setTag(0);
  }
  // A true result ends the tick here, so no mode handler runs after it.
  if (SleepCountdownTick()) return;
  switch (st.CurrentMode) {
    case 0: AudioFilesTick(); break;
    case 1: CdTick(); break;
    case 2: RadioTick(); break;
    default: break;
  }
}

void TFormMyLirano::AudioFilesTick() {
  UpdateLevelMeters(st.FileStream, st.Paused);
  const QWORD bytes = BASS_ChannelGetPosition(st.FileStream, BASS_POS_BYTE);
  // BASS reports a failed position as all bits set; that counts as second 0 rather than as a huge
  // time.
  const int position = bytes == static_cast<QWORD>(-1) ? 0 : roundedSeconds(BASS_ChannelBytes2Seconds(st.FileStream, bytes));
  // A CUE track's time counts from its own start within the one big file: position 200 in a track
  // that starts at 180 is 20 seconds elapsed.
  int elapsed = st.CueSheet.isEmpty() ? position : position - CueStart(st.CurrentTrack);
  // Every tenth tick, that is every two seconds; the bit rate in StreamInfoText is worked out for
  // just this interval.
  if (Timer1->Tag % 10 == 0 && !Label34->isHidden()) Label34->setCaption(StreamInfoText(st.FileStream));
  // PB1's Tag is the length of the current track in seconds. It is the divisor below, so zero or
  // less becomes 1.
  const int tag = PB1->Tag > 0 ? PB1->Tag : 1;
  PB1->setValue(std::clamp(static_cast<int>(std::nearbyint(elapsed * 100.0 / tag)), 0, 100));
  ButtonPause->setEnabled(true);
  ButtonStop->setEnabled(true);
  // Row 0 is no track when a CUE sheet is loaded, so there the row is already the track number; in
  // a plain list row 0 is track 1.
  const int trackNumber = st.CueSheet.isEmpty() ? st.CurrentTrack + 1 : st.CurrentTrack;
  Label1->setCaption(QString::asprintf("%.2d   ", trackNumber) + FormatMinSec(Label1->Tag == 1 ? PB1->Tag : elapsed));
  const bool ended = BASS_ChannelIsActive(st.FileStream) == BASS_ACTIVE_STOPPED;
  if (st.CueSheet.isEmpty()) {
    if (ended) AdvanceToNextFile();
    return;
  }
  if (ended) {
    if (!ChBoxRep->isChecked()) {
      EndOfCueFile();
      return;
    }
    MyBassPlay(CueFile(), 1);
    PB1->setValue(0);
    SetCaption("Play " + TrimmedLine(st.CurrentTrack));
    // The time measured above belongs to the run that has just ended. Left as it was, it could
    // make FollowCueTrack move on from the restarted file at once.
    elapsed = 0;
  }
  FollowCueTrack(elapsed);
}

// Steps past the finished file. With five lines, row 4 leads to 5, which repeat turns into 0;
// without repeat, 5 is no valid line and the list ends. The row must exist both in the list box
// and in TrackPaths, since the path is read by the same index.
void TFormMyLirano::AdvanceToNextFile() {
  ++st.CurrentTrack;
  if (ChBoxRep->isChecked() && st.CurrentTrack == ListBox1->count()) st.CurrentTrack = 0;
  const bool validLine = st.CurrentTrack < ListBox1->count() && st.CurrentTrack < st.TrackPaths.size();
  if (!validLine) {
    EndOfList();
    return;
  }
  SetCaption("Play " + TrimmedLine(st.CurrentTrack));
  ListBox1->setCurrentRow(st.CurrentTrack);
  PB1->setValue(0);
  if (!MyBassPlay(st.TrackPaths[st.CurrentTrack], 0)) ReportPlayFailure();
}

// The list (or the CUE file) has ended: everything back to the stopped state on the first track.
void TFormMyLirano::StopAtListEnd(int firstLine) {
  Timer1->stop();
  if (st.FileStream) BASS_StreamFree(st.FileStream);
  // The freed handle must not stay behind, as other methods take a non-zero FileStream for an open
  // stream.
  st.FileStream = 0;
  ButtonPause->setEnabled(false);
  ButtonStop->setEnabled(false);
  PB1->setEnabled(false);
  st.Stopped = true;
  st.CurrentTrack = firstLine;
  Label1->setCaption(ListBox1->count() > 0 ? QString::asprintf("%.2d   ", 1) + "00:00" : QString("00   00:00"));
  Label9->setCaption("00:00");
  PB1->setValue(0);
  ListBox1->setCurrentRow(firstLine);
  SetCaption("Audio Files - Stopped");
}

void TFormMyLirano::EndOfList() {
  StopMidiPlayer();
  StopAtListEnd(0);
}

// Row 1 is the first track of a CUE list, where EndOfList goes back to row 0.
void TFormMyLirano::EndOfCueFile() { StopAtListEnd(1); }

// The stream is not touched: the file plays on across the track boundary, and only the current
// row, the length and the display change. The move comes once elapsed is greater than the length,
// not when they are equal.
void TFormMyLirano::FollowCueTrack(int elapsed) {
  if (st.CueSheet.isEmpty() || PB1->Tag >= elapsed) return;
  // The last track runs to the end of the file: there is no further track to move to.
  if (st.CurrentTrack >= CueTrackCount()) return;
  ++st.CurrentTrack;
  const QWORD length = BASS_ChannelGetLength(st.FileStream, BASS_POS_BYTE);
  const int fileSeconds = roundedSeconds(BASS_ChannelBytes2Seconds(st.FileStream, length));
  const int start = CueStart(st.CurrentTrack);
  // A track lasts until the next one starts, and the last until the end of the file. With starts
  // 0, 180 and 400 in a file of 600 seconds, track 2 gets 220 and track 3 gets 200.
  PB1->Tag = st.CurrentTrack == CueTrackCount() ? fileSeconds - start : CueStart(st.CurrentTrack + 1) - start;
  if (PB1->Tag <= 0) PB1->Tag = 1;
  ListBox1->setCurrentRow(st.CurrentTrack);
  Label9->setCaption(TimeRuler(PB1->Tag));
  PB1->setValue(0);
  SetCaption("Play " + TrimmedLine(ListBox1->currentRow()));
}

void TFormMyLirano::ReportPlayFailure() {
  ButtonStopClick();
  SetCaption("Unsupported File Format.");
}

QString TFormMyLirano::StreamInfoText(HSTREAM handle) {
  BASS_CHANNELINFO info{};
  BASS_ChannelGetInfo(handle, &info);
  const int bits = (info.flags & BASS_SAMPLE_8BITS) ? 8 : (info.flags & BASS_SAMPLE_FLOAT) ? 32 : 16;
  float frequency = 0;
  BASS_ChannelGetAttribute(handle, BASS_ATTRIB_FREQ, &frequency);
  const auto offset = static_cast<uint32_t>(BASS_StreamGetFilePosition(handle, BASS_FILEPOS_CURRENT));
  // Unsigned on purpose: after a seek back the difference wraps and the rate shows as "----".
  const uint32_t difference = offset - lastFileOffset_;
  // Bytes read in two seconds, times 8 bits, over 2 * 1024: 40000 bytes give 156. Calling this at
  // another interval would need another divisor.
  const auto rate = static_cast<int64_t>(std::nearbyint(difference / 256.0));
  lastFileOffset_ = offset;
  const int freq = static_cast<int>(frequency);
  const int chans = static_cast<int>(info.chans);
  if (rate < 10000)
    return QString::asprintf("Bits/Sample=%d Freq=%d Hz%sChannels=%d  BitRate=%d kbps", bits, freq, "\r\n", chans,
                             static_cast<int>(rate));
  return QString::asprintf("Bits/Sample=%d Freq=%d Hz%sChannels=%d  BitRate=---- kbps", bits, freq, "\r\n", chans);
}

void TFormMyLirano::Label1Click() { Label1->Tag = Label1->Tag == 1 ? 0 : 1; }

// Shows or hides the stream information and fits the panel's height to it. The text set here is a
// placeholder, which in Audio Files mode the tick replaces while the label is visible.
void TFormMyLirano::Label33Click() {
  const HSTREAM stream = st.CurrentMode == 0 ? st.FileStream
                         : st.CurrentMode == 1 ? st.CdStreams[static_cast<size_t>(std::clamp(st.CdDrive, 0, 9))]
                                               : st.RadioStream;
  if (stream && Timer1->isActive()) {
    Label34->setCaption("Please Wait!");
    lastFileOffset_ = 0;
  } else {
    Label34->setCaption(st.CurrentMode == 2 ? "Radio Not Started." : "Track Not Started.");
  }
  Label34->setVisible(Label34->isHidden());
  if (!Label34->isHidden()) {
    p_info->raise();
    p_info->resize(p_info->width(), 82);
  } else {
    p_info->resize(p_info->width(), 55);
  }
}

void TFormMyLirano::PB1MouseUp(int x) {
  const int width = std::max(1, PB1->width());
  PB1->setValue(std::clamp(x * 100 / width, 0, 100));
  if (st.CurrentMode == 0 && !st.MciMidiOpen) {
    // Back from whole percent to seconds: a click at 150 on a bar 300 wide is 50, and with a
    // length of 240 that is second 120. A CUE track starting at 180 then seeks to second 300 of
    // the file.
    int seconds = PB1->value() * PB1->Tag / 100;
    if (!st.CueSheet.isEmpty()) seconds += CueStart(st.CurrentTrack);
    BASS_ChannelSetPosition(st.FileStream, BASS_ChannelSeconds2Bytes(st.FileStream, seconds), BASS_POS_BYTE);
  } else if (st.CurrentMode == 1) {
    SeekCdTrack(PB1->value());
  }
  ButtonPause->setEnabled(true);
  ButtonStop->setEnabled(true);
}

// Shows the time under the pointer without seeking, and without PB1MouseUp's rounding to whole
// percent.
void TFormMyLirano::PB1MouseMove(int x) {
  const double width = std::max(1, PB1->width());
  const int seconds = static_cast<int>(std::trunc(x * 100.0 / width * PB1->Tag / 100.0));
  Label30->setCaption(QString::asprintf("%.2d:%.2d", seconds / 60, seconds % 60));
  // Near the right edge the label stops 38 pixels short of it instead of following the pointer out
  // of the panel.
  Label30->move(x + 38 > Panel2->width() ? Panel2->width() - 38 : x + 4, Label30->y());
  Label30->show();
}
