// Wiring of the controls to their handlers, and the places where parts still to come take over.
#include <QAction>
#include <QMenu>
#include <QTableWidget>

#include "player/playback/TrackListBox.h"
#include "player/shell/TFormMyLirano.h"

// Lambdas drop the arguments a handler has no use for, such as the checked flag of clicked. Call
// this once, after the controls are created: Qt does not recognise a repeated lambda connection as
// a duplicate, so a second call would make each handler run twice per signal.
void TFormMyLirano::ConnectHandlers() {
  connect(ButtonOpen, &QPushButton::clicked, this, [this] { ButtonOpenClick(); });
  connect(ButtonPlay, &QPushButton::clicked, this, [this] { ButtonPlayClick(); });
  connect(ButtonPause, &QPushButton::clicked, this, [this] { ButtonPauseClick(); });
  connect(ButtonStop, &QPushButton::clicked, this, [this] { ButtonStopClick(); });
  connect(ButtonPrev, &QPushButton::clicked, this, [this] { ButtonPrevClick(); });
  connect(ButtonNext, &QPushButton::clicked, this, [this] { ButtonNextClick(); });
  connect(BLockUnlock, &QPushButton::clicked, this, [this] { BLockUnlockClick(); });
  connect(ListBox1, &TrackListBox::lineDoubleClicked, this, [this] { ListBox1DblClick(); });
  connect(ListBox1, &TrackListBox::filesDropped, this, [this](const QStringList& paths) { DropFiles(paths); });
  connect(ListBox1, &TrackListBox::mouseDown, this, [this] { ListBox1MouseDown(); });
  connect(ListBox1, &TrackListBox::contextPopup, this, [this](const QPoint& p) { ListBox1ContextPopup(p); });
  connect(Deletetrackfromlist, &QAction::triggered, this, [this] { DeletetrackfromlistClick(); });
  connect(ReadID3info, &QAction::triggered, this, [this] { ReadID3infoClick(); });
  connect(sg_SF2, &QTableWidget::cellDoubleClicked, this, [this] { sg_SF2DblClick(); });
  connect(sg_SF2, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) { sg_SF2ContextPopup(p); });
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  // valueChanged also fires when code moves the slider with setValue, so TrackBar1Change runs for
  // such moves as well as for the user's.
  connect(TrackBar1, &QSlider::valueChanged, this, [this] { TrackBar1Change(); });
  // Passing Image1 rather than the form makes ButtonCdHdClick step on to the next mode slot; with
  // the form as sender it would go back to the first.
  connect(Image1, &TLabel::clicked, this, [this] { ButtonCdHdClick(Image1); });
  connect(Label1, &TLabel::clicked, this, [this] { Label1Click(); });
  connect(Label33, &TLabel::clicked, this, [this] { Label33Click(); });
  connect(PB1, &TProgressBar::mouseUp, this, [this](int x) { PB1MouseUp(x); });
  connect(PB1, &TProgressBar::mouseMoved, this, [this](int x) { PB1MouseMove(x); });
  connect(PB1, &TProgressBar::mouseLeft, this, [this] { Label30->hide(); });
  // band is captured by value because the loop is long over when a slider moves. tbar_EQChange
  // counts from 1, so EqSliders[0] reports 1 and EqSliders[6] reports 7.
  for (int band = 0; band < 7; ++band)
    connect(EqSliders[band], &QSlider::valueChanged, this, [this, band] { tbar_EQChange(band + 1); });
  // clicked, unlike toggled, stays silent on setChecked, so code can preset these boxes without
  // running their handlers.
  connect(cbox_priority, &QCheckBox::clicked, this, [this] { cbox_priorityClick(); });
  connect(cbox_ontop, &QCheckBox::clicked, this, [this] { cbox_ontopClick(); });
  connect(cbox_stray, &QCheckBox::clicked, this, [this] { cbox_strayClick(); });
  connect(cbox_enEQ, &QCheckBox::clicked, this, [this] { cbox_enEQClick(); });
  // click() flips the box and emits its clicked signal, so the label goes through cbox_enEQClick
  // exactly as the box itself does.
  connect(Label23, &TLabel::clicked, this, [this] { cbox_enEQ->click(); });
  connect(Label23, &TLabel::contextPopup, this, [this] { Label23ContextPopup(); });
  connect(btn_closeEQ, &QPushButton::clicked, p_EQ, &QWidget::hide);
  connect(Timer2, &QTimer::timeout, this, [this] { Timer2Timer(); });
  connect(Image1, &TLabel::contextPopup, this, [this] { Image1ContextPopup(); });
  connect(BordOk, &QPushButton::clicked, this, [this] { BordOkClick(); });
  connect(BordClose, &QPushButton::clicked, this, [this] { BordCloseClick(); });
  connect(p_info, &TPanel::doubleClicked, this, [this] { WMNCLButtonDblClk(); });
  for (TPanel* panel : {p_settings, p_EQ, p_sleep, p_recSet, p_radioSet, p_ID3info}) panel->draggable = true;
}

// ---- the equalizer switch and panel ----
void TFormMyLirano::cbox_enEQClick() {
  // The equalizer works on the stream of the current mode: 0 is files, 1 the selected CD drive,
  // anything else radio. The clamp keeps the drive index within 0..9, so a drive of -1 reads entry
  // 0.
  const DWORD stream = st.CurrentMode == 0   ? st.FileStream
                       : st.CurrentMode == 1 ? st.CdStreams[static_cast<size_t>(std::clamp(st.CdDrive, 0, 9))]
                                             : st.RadioStream;
  if (cbox_enEQ->isChecked()) {
    Label23->setStyleSheet("color: red;");
    ApplyEq(stream);
  } else {
    Label23->setStyleSheet("color: grey;");
    RemoveEq(stream);
  }
}

// Works as a toggle: a second popup request hides the panel again and leaves the form height as it
// is.
void TFormMyLirano::Label23ContextPopup() {
  if (!p_EQ->isHidden()) {
    p_EQ->hide();
    return;
  }
  // FormHeight includes the frame, so the frame is added here too: with a FrameHeight of 30, file
  // mode needs 30 + 382 = 412. The form is only ever enlarged, which unrolls a rolled-up window
  // but keeps a taller one.
  const int layoutHeight = st.FrameHeight + (st.CurrentMode == 2 ? 309 : 382);
  if (FormHeight() < layoutHeight) SetFormHeight(layoutHeight);
  p_EQ->move(12, st.CurrentMode == 2 ? 130 : 193);
  p_EQ->show();
  p_EQ->raise();
  EqSliders[0]->setFocus();
}

// ---- the CD part ----
bool TFormMyLirano::RipRunning() const {
  // A zero handle means no stream, so one non-zero entry is enough to count as a running rip.
  return std::any_of(st.RipStreams.begin(), st.RipStreams.end(), [](HSTREAM s) { return s != 0; });
}

