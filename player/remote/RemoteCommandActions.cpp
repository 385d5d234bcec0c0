// What each command of the remote does: the player's own set acts through the form's handlers, the
// other player's set sends one key to that program's window.
#include "player/remote/RemoteCommands.h"
#include "player/shell/MyUtils.h"
#include "player/shell/TFormMyLirano.h"
#include "player/playback/TrackListBox.h"

namespace commands = lirano::remote::commands;

void TFormMyLirano::RunIrCommand(int command, platform::desktop::WindowId otherPlayer) {
  const bool radio = st.CurrentMode == 2;
  switch (command) {
    case 0: Label32Click(); break;
    case 1: TrackBar1->setValue(TrackBar1->value() + 1); break;
    case 2: TrackBar1->setValue(TrackBar1->value() - 1); break;
    // In radio mode Play goes to the pause button's handler while that button's Tag is 1.
    // Otherwise it starts the current station, or station 1 when the current number is 0.
    case 3:
      if (!radio) ButtonPlayClick();
      else if (BnetRadioPause->Tag == 1) BnetRadioPauseClick();
      else StartStation(st.CurrentStation > 0 ? st.CurrentStation : 1);
      break;
    case 4: StopClick(); break;
    case 5: PauseClick(); break;
    // There is no wrap-around: at station 30 this asks for 31, which StartStation ignores.
    case 6:
      if (!radio) ButtonNextClick();
      else StartStation(st.CurrentStation + 1);
      break;
    case 7:
      if (!radio) ButtonPrevClick();
      else StartStation(st.CurrentStation - 1);
      break;
    // Clearing the digits lets a second press of ">=10" restart a half-entered number.
    case 18:
      remote_->digits.clear();
      remote_->twoDigit = true;
      break;
    case 19: ButtonCdHdClick(Image1); break;
    case 20:
      if (st.CurrentMode == 1) ButtonOpenClick();
      break;
    case 21:
      if (st.CurrentMode == 0) sb_decode->click();
      else if (radio) BNetRadioRec->click();
      break;
    case 23: PowerOffWindows(8); break;
    case 22:
      if (!radio) ChBoxRep->setChecked(!ChBoxRep->isChecked());
      ShowOsd(QString("<Repeat = %1>").arg(ChBoxRep->isChecked() ? "True" : "False").leftJustified(16) +
              st.ShownCaption);
      break;
    default:
      // Command 13 becomes digit 5. Commands 24..29 have key 0 and fall through without effect.
      if (command >= 8 && command <= 17) {
        IrDigit(command - 8);
      } else if (const unsigned key = commands::otherPlayerKey(command)) {
        if (otherPlayer && platform::desktop::windowVisible(otherPlayer))
          MyUtils::SendKeyToWindow(otherPlayer, key, 0, 20, false);
      }
      break;
  }
}

void TFormMyLirano::IrDigit(int digit) {
  auto& remote = *remote_;
  if (remote.twoDigit) {
    remote.digits += QChar(u'0' + digit);
    if (remote.digits.size() < 2) return;
    const int number = remote.digits.toInt();
    remote.twoDigit = false;
    if (st.CurrentMode == 2) StartStation(number);
    else PlayListLine(number + (st.CurrentMode == 0 && !st.CueSheet.isEmpty() ? 1 : 0));
    return;
  }
  if (st.CurrentMode == 2) {
    if (digit > 0) StartStation(digit);
    return;
  }
  // With a CUE sheet, line 0 is the whole file and track k is line k.
  PlayListLine(digit + (st.CurrentMode == 0 && !st.CueSheet.isEmpty() ? 1 : 0));
}

void TFormMyLirano::PlayListLine(int number) {
  if (number < 1 || number > ListBox1->count()) return;
  ListBox1->setCurrentRow(number - 1);
  st.Paused = false;
  ButtonPlayClick();
}

void TFormMyLirano::StartStation(int number) {
  if (number >= 1 && number <= 30) NetRadioButtonClick(number);
}
