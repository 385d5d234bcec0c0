// The mode switch with its layout per mode, the caption (which the tray hint always repeats) and the
// form height as the classic form counts it (frame included).
#include <QDir>
#include <QSystemTrayIcon>

#include "platform/audio/bass.h"
#include "platform/dialogs/DialogService.h"
#include "player/playback/TrackListBox.h"
#include "player/shell/ModeIcons.h"
#include "player/shell/MyUtils.h"
#include "player/shell/TFormMyLirano.h"

namespace {

// Both heights are without the frame; SetFormHeight expects it included, so callers add
// st.FrameHeight.
constexpr int kListLayoutHeight = 382;
constexpr int kRadioLayoutHeight = 309;

void inform(QWidget* parent, const QString& text) {
  platform::dialogs::showMessage(text, platform::dialogs::MessageIcon::Information,
                                 platform::dialogs::MessageButtons::Ok, QString(), parent);
}

}  // namespace

// Caption changes have to come through here: setting the window title directly would leave the old
// text in the tray hint.
void TFormMyLirano::SetCaption(const QString& caption) {
  setWindowTitle(caption);
  TrayIcon1->setToolTip(controls::plainHint(caption));
}

QString TFormMyLirano::Caption() const { return windowTitle(); }

int TFormMyLirano::FormHeight() const { return height() + st.FrameHeight; }

// Inverse of FormHeight: with a FrameHeight of 30, a request for 412 gives a client height of 382.
// A request smaller than the frame gives 0 instead of a negative size.
void TFormMyLirano::SetFormHeight(int height) { resize(width(), std::max(0, height - st.FrameHeight)); }

void TFormMyLirano::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // The list takes what is left after 192 pixels for the other controls: a client height of 382
  // gives it 190. In a window lower than 192 it shrinks to 0.
  ListBox1->resize(ListBox1->width(), std::max(0, FormHeight() - st.FrameHeight - 192));
}

// Switches the mode. With the form itself as sender it selects the mode chosen in CBfirst; any
// other sender advances to the next of the three slots. If one of the two checks refuses, mode and
// layout stay untouched.
void TFormMyLirano::ButtonCdHdClick(QObject* sender) {
  // 1. Only from the stopped state, and never while recording.
  if (!st.Stopped) {
    inform(this, "First stop current track!");
    return;
  }
  // The record button's caption doubles as the recording flag: "<" means a recording is running.
  if (BNetRadioRec->caption() == "<") {
    inform(this, "Record in Process! Stop Record and try again.");
    return;
  }
  StopConversion();  // a job's lines and folder belong to the mode it was started in
  // 2.
  ButtonNext->setEnabled(false);
  ButtonPrev->setEnabled(false);
  Label1->setCaption("00   00:00");
  Label9->setCaption("00:00");
  Label34->hide();
  p_info->resize(p_info->width(), 55);
  // 3.
  if (st.CurrentMode == 2) LeaveNetRadio();
  // 4.
  const std::array<TComboBox*, 3> order{CBfirst, CBsecond, CBthird};
  // The old mode has to be left before this point, because LeaveNetRadio is chosen by the old
  // CurrentMode and overwrites it with 0.
  if (sender == this) {
    st.CurrentMode = CBfirst->currentIndex();
    st.ModeSlot = 0;
  } else {
    // Slots wrap around: from slot 2, (2 + 1) % 3 leads back to CBfirst. The cycle relies on each
    // box's Tag matching its place in order; a wrong Tag would make it skip or repeat a slot.
    TComboBox* next = order[static_cast<size_t>((st.ModeSlot + 1) % 3)];
    st.CurrentMode = next->currentIndex();
    st.ModeSlot = next->Tag;
  }
  // A combo box without a selection reports -1, which becomes file mode here. LayOutMode depends
  // on the range 0..2 when it indexes the mode names.
  if (st.CurrentMode < 0 || st.CurrentMode > 2) st.CurrentMode = 0;
  // 5.
  p_settings->move(p_settings->x(), st.CurrentMode == 2 ? 140 : 200);
  // 6.
  LayOutMode();
  Image1->setPixmap(ModeIcons::picture(st.CurrentMode));
  if (st.CurrentMode != 2) {
    Timer1->Tag = 0;
    // LayOutMode has just emptied the list, so this resets the scroll width left by the old lines
    // to the bare 10 pixel margin.
    MyUtils::FitListWidth(ListBox1);
    FitFormHeight();
  }
  // 7.
  p_EQ->move(p_EQ->x(), st.CurrentMode == 2 ? 132 : 193);
}

// Ends radio playback and recording and resets the radio labels. It leaves CurrentMode at 0, so
// the caller must set the new mode afterwards.
void TFormMyLirano::LeaveNetRadio() {
  Timer1->stop();
  st.CurrentMode = 0;
  StopRecording();
  UpdateLevelMeters(0, true);
  if (st.RadioStream) BASS_StreamFree(st.RadioStream);
  // The handle is cleared along with the stream, so later code that tests or uses RadioStream does
  // not meet a freed one.
  st.RadioStream = 0;
  ResetRadioPauseButton();
  Label4->setCaption("");
  Label6->setCaption("");
  Label5->setCaption("Not playing");
}

// Rebuilds the form for st.CurrentMode, which must already be 0, 1 or 2. Outside radio mode this
// also empties the track list, so it is not a mere redraw.
void TFormMyLirano::LayOutMode() {
  const bool files = st.CurrentMode == 0;
  const bool cd = st.CurrentMode == 1;
  const bool radio = st.CurrentMode == 2;
  // Only CD mode needs the timer running from the start; the other modes begin with it stopped.
  if (cd) Timer1->start(); else Timer1->stop();
  if (files) {
    st.CueSheet.clear();
    ReleaseCdDrive();
  } else if (cd) {
    // With no drive selected currentIndex() is -1, and the first drive is taken.
    st.CdDrive = std::max(0, CBCDdrives->currentIndex());
  } else {
    ReleaseCdDrive();
    QDir::setCurrent(st.AppDir);
  }
  for (QWidget* w : std::initializer_list<QWidget*>{Panel2, ListBox1, sb_decode, BLockUnlock}) w->setVisible(!radio);
  CheckBoxFullDir->setVisible(files);
  CBCDdrives->setVisible(cd);
  p_SelButtons->setVisible(radio);
  p_radio->setVisible(radio);
  chb_decodeAll->setVisible(!radio);
  if (radio) {
    p_SelButtons->move(2, 2);
    p_radio->move(2, 130);
    p_SelButtons->raise();
    p_radio->raise();
  }
  if (files) {
    ButtonOpen->setCaption("Open");
    ButtonOpen->setToolTip("Open file (O)");
    BLockUnlock->setSymbolFont(false);
    BLockUnlock->setCaption("+");
    BLockUnlock->setStyleSheet("font-weight: bold;");
    BLockUnlock->setToolTip("Add files");
    // The list is emptied below, so there is nothing to play, stop or pause until files are
    // opened.
    ButtonPlay->setEnabled(false);
    ButtonStop->setEnabled(false);
    ButtonPause->setEnabled(false);
  } else if (cd) {
    ButtonOpen->setCaption("Open/Close");
    ButtonOpen->setToolTip("Open/Close door");
    BLockUnlock->setStyleSheet(QString());
    // The door button shows a single character picked by its Tag and drawn in the symbol font.
    // File mode switches that font off again, or its "+" would be drawn in it too.
    BLockUnlock->setSymbolFont(true);
    BLockUnlock->setCaption(QString(QChar(BLockUnlock->Tag == 1 ? 0xD0 : 0xCF)));
    BLockUnlock->setToolTip("Lock/Unlock door");
    ButtonPlay->setEnabled(true);
  }
  // The paths behind the lines go with them: a stale path would be played or deleted by the next "+".
  if (!radio) {
    ListBox1->clear();
    st.TrackPaths.clear();
  }
  ListBox1->setAcceptsDroppedFiles(files);
  static const char* modeNames[] = {"Audio Files", "Audio CD", "Net Radio"};
  Label2->setCaption(modeNames[st.CurrentMode]);
  Label3->setCaption(radio ? "Radio    Min   Sec" : "Track    Min   Sec");
  if (!radio) ChBoxRep->move(ChBoxRep->x(), files ? 7 : 33);
  // The new layout's height replaces a rolled-up window's; the next caption double-click rolls up again.
  rolledUp_ = false;
  // In Net Radio mode the window never grows past its layout.
  setMaximumHeight(radio ? kRadioLayoutHeight : QWIDGETSIZE_MAX);
  // The maximum height must be set before this call, since Qt limits a resize to it: coming from
  // radio, the old limit of 309 would cut the 382 of the list layout.
  SetFormHeight(st.FrameHeight + (radio ? kRadioLayoutHeight : kListLayoutHeight));
  // The 14 characters of the prefix are padded to 16, which gives "Lirano Mode ->  Audio CD".
  SetCaption(QString::asprintf("%-16s", "Lirano Mode ->") + modeNames[st.CurrentMode]);
}
