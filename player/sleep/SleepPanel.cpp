// The sleep panel and its "sleep" label, the countdown's end actions and the power-off routine.
#include <QDBusConnection>
#include <QGroupBox>
#include <QLineEdit>

#include "platform/dialogs/DialogService.h"
#include "platform/session/PowerOff.h"
#include "player/shell/TFormMyLirano.h"

namespace {

constexpr int kPowerOffFlag = 8;   // the classic "power off" request
constexpr int kShutdownFlag = 1;   // "shut down", which on this system powers off as well
constexpr int kRipPollMs = 1000;   // how often a waiting power-off looks whether the rip has ended

void inform(QWidget* parent, const QString& text) {
  platform::dialogs::showMessage(text, platform::dialogs::MessageIcon::Information,
                                 platform::dialogs::MessageButtons::Ok, QString(), parent);
}


}  // namespace

// Builds the panel's controls and the two helpers behind "Shutdown PC": powerOff_, which makes the
// request, and powerOffWhenIdle_, which holds it back during a rip. Both have the form as parent
// and are deleted with it.
void TFormMyLirano::CreateSleepPanel() {
  auto* group = new QGroupBox("Sleep mode settings", p_sleep);
  controls::place(group, "GroupBoxSleep", 4, 2, 170, 94);
  ed_sleep = controls::make<QLineEdit>(group, "ed_sleep", 8, 20, 36, 21);
  ed_sleep->setText(QString::number(lirano::sleep::SleepTimer::kDefaultMinutes));
  // Four characters limit the countdown to 9999 minutes.
  ed_sleep->setMaxLength(4);
  Label28 = controls::make<TLabel>(group, "Label28", 50, 24, 50, 13);
  Label28->setCaption("Minutes");
  btn_sleep = controls::make<TButton>(group, "btn_sleep", 104, 18, 58, 23);
  btn_sleep->setCaption("Start");
  cb_powerOff = controls::make<TCheckBox>(group, "cb_powerOff", 8, 48, 150, 17);
  cb_powerOff->setText("Power Off");
  cb_powerOff->setChecked(true);
  cb_powerOff->setEnabled(ReceiverPortOpen());
  cb_shutdown = controls::make<TCheckBox>(group, "cb_shutdown", 8, 70, 150, 17);
  cb_shutdown->setText("Shutdown PC");
  Button1 = controls::make<TButton>(p_sleep, "Button1", 178, 4, 18, 18);
  Button1->setCaption("x");
  Button1->setFocusPolicy(Qt::NoFocus);

  Label29->setToolTip("Sleep mode on/off");
  Label29->setCursor(Qt::PointingHandCursor);
  connect(Label29, &TLabel::clicked, this, [this] { Label29Click(); });
  connect(Label29, &TLabel::contextPopup, this, [this] { Label29ContextPopup(); });
  connect(btn_sleep, &QPushButton::clicked, this, [this] { btn_sleepClick(); });
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

  powerOff_ = new platform::session::PowerOff(QDBusConnection::systemBus(), this);
  // Only a refusal is reported; an accepted request needs no message.
  connect(powerOff_, &platform::session::PowerOff::answered, this, [this](bool accepted, const QString& reason) {
    if (!accepted) inform(this, "The system refused to power off: " + reason);
  });
  powerOffWhenIdle_ = new lirano::sleep::WhenIdle([this] { return RipRunning(); }, kRipPollMs, this);
}

void TFormMyLirano::Label29Click() { btn_sleepClick(); }

void TFormMyLirano::Label29ContextPopup() {
  const bool radio = st.CurrentMode == 2;
  const int layoutHeight = st.FrameHeight + (radio ? 309 : 382);
  if (FormHeight() < layoutHeight) SetFormHeight(layoutHeight);
  // Asked again at each opening, because the port may have been opened or closed since the panel
  // was built, for instance by Ok in the settings.
  cb_powerOff->setEnabled(ReceiverPortOpen());
  p_sleep->move(60, radio ? 180 : 248);
  p_sleep->show();
  p_sleep->raise();
}

void TFormMyLirano::Button1Click() { p_sleep->hide(); }

// One switch for the button, the label and SleepEnded. btn_sleep->Tag holds the state: 1 while a
// countdown is on, 0 otherwise.
void TFormMyLirano::btn_sleepClick() {
  auto showLabel = [this](const QString& caption, const char* colour) {
    Label29->setCaption(caption);
    Label29->setStyleSheet(QString("color: %1;").arg(colour));
    Label29->resize(Label29->sizeHint().width(), Label29->height());
  };
  // The stop branch comes first and does not ask for Timer1, so a countdown can be ended after
  // playback has stopped. SleepEnded depends on this. Starting does need Timer1, whose ticks are
  // the clock.
  if (btn_sleep->Tag == 1) {
    sleep_.stop();
    btn_sleep->setCaption("Start");
    showLabel("sleep", "grey");
    btn_sleep->Tag = 0;
    ed_sleep->setReadOnly(false);
    ed_sleep->setFrame(true);
    p_sleep->hide();
  } else if (Timer1->isActive()) {
    btn_sleep->setCaption("Stop");
    btn_sleep->Tag = 1;
    ed_sleep->setReadOnly(true);
    ed_sleep->setFrame(false);
    bool parsed = false;
    const int asked = ed_sleep->text().trimmed().toInt(&parsed);
    const int minutes = sleep_.start(ed_sleep->text());
    // The edit is rewritten only when the countdown runs for another time than was typed: "abc"
    // and "0" both become "1", while "007" means 7 and stays as it is.
    if (!parsed || asked != minutes) ed_sleep->setText(QString::number(minutes));
    showLabel(ed_sleep->text() + " m", "white");
    p_sleep->hide();
  } else {
    inform(this, "Can`t start Sleep mode!");
  }
}

bool TFormMyLirano::SleepCountdownTick() {
  // Minutes end where Timer1->Tag is a multiple of 300, not a full minute after Start. Started at
  // 250, the first minute ends 50 ticks later, which is 10 seconds. True goes back to the caller
  // only once the end actions have run.
  switch (sleep_.tick(Timer1->Tag)) {
    case lirano::sleep::SleepTimer::Tick::Counted:
      ed_sleep->setText(QString::number(sleep_.minutesLeft()));
      Label29->setCaption(ed_sleep->text() + " m");
      return false;
    case lirano::sleep::SleepTimer::Tick::Ended:
      SleepEnded();
      return true;
    case lirano::sleep::SleepTimer::Tick::Idle: break;
  }
  return false;
}

// The order matters. The button's Tag is still 1 here, so btn_sleepClick takes its stop branch and
// resets the controls instead of starting a new countdown. The default minutes go in after that,
// and the power-off request comes last.
void TFormMyLirano::SleepEnded() {
  ed_sleep->setText("0");
  // 1. Playback stops.
  if (st.CurrentMode == 2) BNetRadioStopClick();
  else ButtonStopClick();
  // 2. The timer's controls go back to "off".
  btn_sleepClick();
  // 3.
  ed_sleep->setText(QString::number(lirano::sleep::SleepTimer::kDefaultMinutes));
  // 4. The receiver's outlet, when the receiver can be reached.
  if (cb_powerOff->isChecked() && ReceiverPortOpen()) {
    // st.PowerState and the grey label follow the command, so this is skipped as a whole when the
    // port is closed.
    SendToReceiver("#0");
    Label32->setStyleSheet("color: grey;");
    st.PowerState = "off";
  }
  // 5.
  if (cb_shutdown->isChecked()) ShutdownPC();
}

// With no rip running the request goes out at once, otherwise at the first check that finds the
// rip ended. A second call during the wait replaces the first, so only one request is made.
void TFormMyLirano::ShutdownPC() {
  // A rip or conversion still writing its file would be cut off: the power-off waits for its end.
  powerOffWhenIdle_->run([this] { PowerOffWindows(kPowerOffFlag); });
}

// Both accepted flags lead to the same request; any other value returns false without asking the
// system.
bool TFormMyLirano::PowerOffWindows(int flags) {
  if (flags != kPowerOffFlag && flags != kShutdownFlag) return false;
  return powerOff_->request(false);
}
