// The form's side of the remote control: opening the receiver's port, collecting and executing codes,
// the display pages and the power outlet, the hot keys of the receiver, the good-bye at close, and the
// settings panel's "IR RC" page.
#include <QDateTime>
#include <QFileInfo>
#include <QLineEdit>
#include <QLocale>
#include <QRadioButton>
#include <QTableWidget>

#include "platform/desktop/GlobalHotKeys.h"
#include "platform/dialogs/DialogService.h"
#include "platform/serial/PortList.h"
#include "player/remote/RemoteCommands.h"
#include "player/shell/MyUtils.h"
#include "player/shell/TFormMyLirano.h"

namespace commands = lirano::remote::commands;
using platform::serial::monotonicNs;

namespace {

// "dd/mm/yy hh:nn" with the system's own date and time separators.
QString goodByeTime(const QDateTime& when) {
  auto separator = [](const QString& format, QChar fallback) {
    for (const QChar c : format)
      if (!c.isLetter() && c != u'\'' && !c.isSpace()) return c;
    return fallback;
  };
  const QLocale locale = QLocale::system();
  const QChar date = separator(locale.dateFormat(QLocale::ShortFormat), u'/');
  const QChar time = separator(locale.timeFormat(QLocale::ShortFormat), u':');
  return when.toString(QString("dd%1MM%1yy hh%2mm").arg(date, time));
}

}  // namespace

// ---- the port ----

void TFormMyLirano::OpenIrPort() {
  auto& remote = *remote_;
  // 1.
  const bool wasOpen = remote.port.isOpen();
  remote.port.close();
  remote.display.clear();
  remote.waiting.clear();
  remote.writing = false;
  remote.pageStartInFlight = false;
  EnablePowerOffChoice(false);
  Label32->hide();
  // The glyph keeps the saved state even while hidden, since the settings panel's Ok reads it back.
  SetPowerGlyph(st.PowerState == "on");
  // The pause lets a port that was just closed go before it is opened again; with no port open (as at
  // start-up) there is nothing to wait for, and the window would only show 100 ms later.
  if (wasOpen) MyUtils::Delay(100);
  // 2.
  if (!st.UseIrRc) return;
  // 3. A port that does not open leaves the receiver absent, without a message.
  if (!remote.port.open(st.IrComPort)) return;
  // 4.
  SendToReceiver(st.PowerState == "on" ? "#1" : "#0");
  // 5.
  remote.receiver.start(monotonicNs());
  // 6.
  Label32->show();
  EnablePowerOffChoice(true);
  // 7.
  MyUtils::Delay(400);
  SendToReceiver("#3");
}

bool TFormMyLirano::ReceiverPortOpen() const { return remote_ && remote_->port.isOpen(); }

void TFormMyLirano::SendToReceiver(const QByteArray& command) { WriteToReceiver(command, false); }

void TFormMyLirano::WriteToReceiver(const QByteArray& bytes, bool startsPage) {
  if (!ReceiverPortOpen()) return;
  auto& remote = *remote_;
  // The port counts as busy until its write-done has been handled here, so that nothing slips in
  // between a "#c" and its page.
  if (!remote.writing && remote.waiting.empty() && remote.port.write(bytes)) {
    remote.writing = true;
    remote.pageStartInFlight = startsPage;
    return;
  }
  // One "#c" waiting is enough: the page it starts is whatever the display holds when it goes out.
  if (startsPage) {
    for (const auto& write : remote.waiting)
      if (write.startsPage) return;
  }
  if (remote.waiting.size() < lirano::remote::RemoteControl::kMostWaitingWrites)
    remote.waiting.push_back({bytes, startsPage});
}

void TFormMyLirano::SerialPortNGWriteDone() {
  if (st.Closing) return;
  auto& remote = *remote_;
  remote.writing = false;
  if (remote.pageStartInFlight) {
    remote.pageStartInFlight = false;
    const QByteArray page = remote.display.writeDone();
    if (!page.isEmpty() && remote.port.write(page)) {
      remote.writing = true;
      return;
    }
  }
  if (remote.waiting.empty()) return;
  const auto next = remote.waiting.front();
  remote.waiting.pop_front();
  if (remote.port.write(next.bytes)) {
    remote.writing = true;
    remote.pageStartInFlight = next.startsPage;
  }
}

void TFormMyLirano::ReceiverPortLost(const QString& message) {
  remote_->display.clear();
  remote_->waiting.clear();
  remote_->writing = false;
  remote_->pageStartInFlight = false;
  Label32->hide();
  EnablePowerOffChoice(false);
  if (!st.Closing)
    platform::dialogs::showMessage(message, platform::dialogs::MessageIcon::Warning,
                                   platform::dialogs::MessageButtons::Ok, QString(), this);
}

void TFormMyLirano::EnablePowerOffChoice(bool enabled) {
  // The sleep timer's "Power Off" switch, when its panel has it.
  if (auto* box = findChild<QCheckBox*>("cb_powerOff")) box->setEnabled(enabled);
}

QStringList TFormMyLirano::ListComPorts() {
  QStringList names;
  for (const auto& port : platform::serial::listPorts()) names << port.name;
  return names;
}

// ---- codes ----

void TFormMyLirano::SerialPortNGRLSDEvent(qint64 timeNs) {
  if (st.Closing) return;
  if (const auto code = remote_->receiver.edge(timeNs)) ExecuteIrCode(*code);
}

void TFormMyLirano::ReceiverDisplayTick() {
  if (!ReceiverPortOpen()) return;
  auto& remote = *remote_;
  // Pages of long texts.
  if (const auto turn = remote.display.tick(Timer2->Tag)) {
    WriteToReceiver(turn->command, true);
    Timer2->Tag += turn->addTicks;
  }
  // The last code of a key press ends with the line falling quiet. Edges still on their way to this
  // thread belong to the code, so it is not finished while there are any.
  if (remote.port.pendingEdges() == 0)
    if (const auto code = remote.receiver.tick(monotonicNs())) ExecuteIrCode(*code);
}

void TFormMyLirano::ExecuteIrCode(const QString& code) {
  auto& remote = *remote_;
  // 1.
  if (code.size() < lirano::remote::IrReceiver::kShortestCode) return;
  // 2. Learning while the settings panel is open: only into a row the user selected.
  if (!p_settings->isHidden()) {
    const int row = sg_rcComm->currentRow();
    if (row < 0 || row >= commands::kSetSize || !sg_rcComm->selectionModel()->isRowSelected(row, QModelIndex()))
      return;
    commands::learn(st.IrCommands, commands::commandOfRow(row + 1, rb_mplayer->isChecked()), code);
    sg_rcComm->setItem(row, 1, new QTableWidgetItem("Now Programmed"));
    return;
  }
  // 3.
  const int command = commands::find(st.IrCommands, code);
  if (command < 0) return;
  // 4. The other player's window, looked up once for the whole command.
  platform::desktop::WindowId otherPlayer = 0;
  if (command >= commands::kOtherPlayerFirst) {
    otherPlayer = OtherPlayerWindow();
    if (!otherPlayer) return;
    if (!platform::desktop::windowVisible(otherPlayer)) platform::desktop::showWindow(otherPlayer);
  }
  // 5., 6.
  if (remote.receiver.admit(monotonicNs(), commands::repeats(st.IrCommands, command))) RunIrCommand(command, otherPlayer);
}

platform::desktop::WindowId TFormMyLirano::OtherPlayerWindow() const {
  const QString wanted = remote_->windowClass();
  for (const auto& info : platform::desktop::topLevelWindows())
    if (QString::fromStdString(info.className) == wanted || QString::fromStdString(info.instanceName) == wanted)
      return info.id;
  return 0;
}

// ---- display and power ----

void TFormMyLirano::ShowOnReceiverDisplay(const QString& text) {
  if (st.Closing || !ReceiverPortOpen()) return;
  WriteToReceiver(remote_->display.show(text), true);
}

void TFormMyLirano::SetPowerGlyph(bool on) {
  Label32->setStyleSheet(on ? "color: red;" : "color: grey;");
}

void TFormMyLirano::SetReceiverPower(bool on) {
  SendToReceiver(on ? "#1" : "#0");
  SetPowerGlyph(on);
  st.PowerState = on ? "on" : "off";
}

void TFormMyLirano::Label32Click() { SetReceiverPower(st.PowerState != "on"); }

void TFormMyLirano::RemoteHotKey(int id) {
  switch (id) {
    case 5: SetReceiverPower(false); break;
    case 6: SetReceiverPower(true); break;
    case 7:
      MyUtils::Delay(1000);
      MyUtils::MonitorLowPower();
      break;
    case 8: MyUtils::MonitorOn(); break;
    default: break;
  }
}

void TFormMyLirano::StartRemoteKeyboard() {
  if (!ReceiverPortOpen()) return;
  if (st.SavedKeyboardSpeed >= 0) SetKeyboardSpeed(st.SavedKeyboardSpeed / 7);
  if (hotKeys_) {
    using platform::desktop::GlobalHotKeys;
    hotKeys_->registerHotKey(5, GlobalHotKeys::keypadDigit(0));
    hotKeys_->registerHotKey(6, GlobalHotKeys::keypadDigit(1));
    hotKeys_->registerHotKey(7, GlobalHotKeys::keypadDigit(2));
    hotKeys_->registerHotKey(8, GlobalHotKeys::keypadDigit(8));
    remote_->hotKeysRegistered = true;
  }
  MyUtils::Delay(100);
}

void TFormMyLirano::KeepReceiverPowerAtClose() {
  if (remote_) remote_->keepPowerAtClose = true;
}

void TFormMyLirano::SayGoodBye() {
  auto& remote = *remote_;
  if (remote.hotKeysRegistered && hotKeys_) {
    for (int id = 5; id <= 8; ++id) hotKeys_->unregisterHotKey(id);
    remote.hotKeysRegistered = false;
  }
  if (!ReceiverPortOpen()) return;
  // What was still waiting is overtaken by the good-bye.
  remote.waiting.clear();
  auto& port = remote.port;
  MyUtils::Delay(100);
  if (!remote.keepPowerAtClose) port.writeAndWait("#0");
  MyUtils::Delay(100);
  port.writeAndWait("#2");
  MyUtils::Delay(200);
  const QString message = (st.EndingWindows ? "#cWin Shutdown at " : "#cClose Lirano at ") +
                          goodByeTime(QDateTime::currentDateTime());
  port.writeAndWait(message.toLatin1());
  MyUtils::Delay(200);
  port.close();
}

// ---- the settings panel's IR RC page ----

void TFormMyLirano::FillIrTab() {
  cb_useIRRC->setChecked(st.UseIrRc);
  cbox_comPort->clear();
  cbox_comPort->addItems(ListComPorts());
  const int index = cbox_comPort->findText(st.IrComPort);
  cbox_comPort->setCurrentIndex(index);
  // A port outside the scan stays as the user typed it.
  if (index < 0) cbox_comPort->setEditText(st.IrComPort);
  ed_playerClass->setText(remote_->otherPlayerClass);
  FillIrCommandGrid();
}

void TFormMyLirano::TakeIrTab() {
  st.UseIrRc = cb_useIRRC->isChecked();
  // Both are fields of a '^'-separated settings line: a caret would shift the fields after them.
  st.IrComPort = cbox_comPort->currentText().trimmed().remove(u'^');
  // The glyph's colour, whoever set it last (the sleep timer greys it when it switches the outlet off).
  st.PowerState = Label32->styleSheet().contains("red") ? "on" : "off";
  remote_->otherPlayerClass = ed_playerClass->text().trimmed().remove(u'^');
}

void TFormMyLirano::FillIrCommandGrid() {
  const bool other = rb_mplayer->isChecked();
  sg_rcComm->setHorizontalHeaderLabels({"Command", "Status", "Rep."});
  for (int row = 1; row <= commands::kSetSize; ++row) {
    const int command = commands::commandOfRow(row, other);
    sg_rcComm->setItem(row - 1, 0, new QTableWidgetItem(commands::name(command)));
    sg_rcComm->setItem(row - 1, 1, new QTableWidgetItem(commands::learned(st.IrCommands, command) ? "Programmed" : "Empty"));
    sg_rcComm->setItem(row - 1, 2, new QTableWidgetItem(commands::repeats(st.IrCommands, command) ? "Yes" : "No"));
  }
}

void TFormMyLirano::rb_liranoClick() { FillIrCommandGrid(); }

void TFormMyLirano::sg_rcCommDblClick() {
  const int row = sg_rcComm->currentRow();
  if (row < 0 || row >= commands::kSetSize) return;
  const int command = commands::commandOfRow(row + 1, rb_mplayer->isChecked());
  const QTableWidgetItem* cell = sg_rcComm->item(row, 2);
  const bool on = !cell || cell->text() != "Yes";
  sg_rcComm->setItem(row, 2, new QTableWidgetItem(on ? "Yes" : "No"));
  commands::setRepeats(st.IrCommands, command, on);
}

void TFormMyLirano::LoadIrCommands() {
  const QString path = st.AppDir + "IRRCcomm.ini";
  const auto lines = text_files::readLines(path);
  st.IrCommands = lines && QFileInfo(path).isFile() ? commands::fromLines(*lines) : commands::defaults();
  FillIrCommandGrid();
}
