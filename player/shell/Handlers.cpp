// Wiring of the controls to their handlers, and the places where parts still to come take over.
#include <QAction>
#include <QMenu>

#include "player/playback/TrackListBox.h"
#include "player/shell/TFormMyLirano.h"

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
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  connect(TrackBar1, &QSlider::valueChanged, this, [this] { TrackBar1Change(); });
  connect(Image1, &TLabel::clicked, this, [this] { ButtonCdHdClick(Image1); });
  connect(Label1, &TLabel::clicked, this, [this] { Label1Click(); });
  connect(Label33, &TLabel::clicked, this, [this] { Label33Click(); });
  connect(PB1, &TProgressBar::mouseUp, this, [this](int x) { PB1MouseUp(x); });
  connect(PB1, &TProgressBar::mouseMoved, this, [this](int x) { PB1MouseMove(x); });
  connect(PB1, &TProgressBar::mouseLeft, this, [this] { Label30->hide(); });
  for (int band = 0; band < 7; ++band)
    connect(EqSliders[band], &QSlider::valueChanged, this, [this, band] { tbar_EQChange(band + 1); });
  connect(cbox_priority, &QCheckBox::clicked, this, [this] { cbox_priorityClick(); });
  connect(cbox_ontop, &QCheckBox::clicked, this, [this] { cbox_ontopClick(); });
  connect(cbox_stray, &QCheckBox::clicked, this, [this] { cbox_strayClick(); });
}

// ---- the CD part ----
void TFormMyLirano::OpenCloseCdDoor() {}
void TFormMyLirano::LockUnlockCdDoor() {}
void TFormMyLirano::PlayCdTrack() {}
void TFormMyLirano::PauseCdTrack() {}
void TFormMyLirano::StopCdTrack() {}
void TFormMyLirano::SeekCdTrack(int) {}
void TFormMyLirano::CdTick() {}
bool TFormMyLirano::RipRunning() const {
  return std::any_of(st.RipStreams.begin(), st.RipStreams.end(), [](HSTREAM s) { return s != 0; });
}

// ---- the radio part ----
void TFormMyLirano::RadioTick() {}

// ---- the sleep timer: no countdown runs until its part exists ----
bool TFormMyLirano::SleepCountdownTick() { return false; }
