// The form's own behaviour: the settings panel and its Ok/close logic, keys and global hot keys, the
// tray icon and its menu, help, web search, roll-up, width rule, and the on-screen caption display.
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>
#include <QUrl>

#include "platform/desktop/GlobalHotKeys.h"
#include "platform/dialogs/DialogService.h"
#include "platform/process/Processes.h"
#include "player/playback/TrackListBox.h"
#include "player/shell/MyUtils.h"
#include "player/shell/TFormMyLirano.h"

namespace {

// The count starts at zero whenever ShowOsd shows a text, so a caption that changes again within
// the span keeps the window up for a full span more.
constexpr int kOsdTicks = 200;  // 20 s of Timer2

void inform(QWidget* parent, const QString& text) {
  platform::dialogs::showMessage(text, platform::dialogs::MessageIcon::Information,
                                 platform::dialogs::MessageButtons::Ok, QString(), parent);
}

// Packs three list positions into one number, one decimal digit each: positions 2, 0 and 1 give
// 201. BordCloseClick takes the digits apart again, which only works while each position lies
// between 0 and 9.
int orderCode(const TComboBox* first, const TComboBox* second, const TComboBox* third) {
  return first->currentIndex() * 100 + second->currentIndex() * 10 + third->currentIndex();
}

}  // namespace

// ---- settings panel ----

void TFormMyLirano::Image1ContextPopup() {
  // The panel lies inside the form, so the form must be tall enough before the panel is placed. It
  // is only ever made taller here; a form that already has the height keeps it.
  const int layoutHeight = st.FrameHeight + (st.CurrentMode == 2 ? 309 : 382);
  if (FormHeight() < layoutHeight) SetFormHeight(layoutHeight);
  p_settings->move(20, st.CurrentMode == 2 ? 140 : 200);
  edt_proxy->setText(st.ProxyHost);
  edt_port->setText(st.ProxyPort);
  edt_proxyuser->setText(st.ProxyUser);
  edt_proxypass->setText(st.ProxyPassword);
  chb_useCDDB->setChecked(st.UseCddb);
  // A stored server number beyond the end of the list selects nothing (-1); BordOkClick then
  // stores 0 for it.
  cb_CDDBserver->setCurrentIndex(st.CddbServer < cb_CDDBserver->count() ? st.CddbServer : -1);
  // Fields are asked for from 1 while rows count from 0. The table owns its items, and setItem
  // deletes the one it replaces, so refilling on each opening leaks nothing.
  for (int row = 0; row < 10; ++row)
    sg_SF2->setItem(row, 1, new QTableWidgetItem(MyUtils::GetField(st.SoundFontList + "^", row + 1, 1)));
  FillIrTab();
  // Remembers the order the three boxes show on opening, so that closing without Ok can put it
  // back.
  p_settings->Tag = orderCode(CBfirst, CBsecond, CBthird);
  p_settings->show();
  p_settings->raise();
  FillMixerList();
  if (cb_audioMixer->currentIndex() < 0 && MixerId < cb_audioMixer->count()) cb_audioMixer->setCurrentIndex(MixerId);
  PageControl1->setCurrentIndex(0);
}

// Closing without Ok: the order is unpacked from Tag, 201 giving 2, 0 and 1. The proxy, CDDB and
// font fields need no undo, because Image1ContextPopup fills them from st again at the next
// opening. Escape ends up here too.
void TFormMyLirano::BordCloseClick() {
  p_settings->hide();
  const int code = p_settings->Tag;
  CBfirst->setCurrentIndex(code / 100);
  CBsecond->setCurrentIndex(code / 10 % 10);
  CBthird->setCurrentIndex(code % 10);
}

// Nothing is stored before the order has passed its test, so a refused choice leaves the panel
// open and st as it was.
void TFormMyLirano::BordOkClick() {
  const int first = CBfirst->currentIndex(), second = CBsecond->currentIndex(), third = CBthird->currentIndex();
  // All three boxes must differ. Two boxes without a selection both read -1 and are refused as
  // equal as well.
  if (first == second || first == third || second == third) {
    inform(this, "Ivalid choice.");
    return;
  }
  st.ProxyHost = edt_proxy->text();
  st.ProxyPort = edt_port->text();
  st.ProxyUser = edt_proxyuser->text();
  st.ProxyPassword = edt_proxypass->text();
  st.UseCddb = chb_useCDDB->isChecked();
  st.CddbServer = std::max(0, cb_CDDBserver->currentIndex());
  p_settings->hide();
  // The accepted order becomes the one BordCloseClick would restore.
  p_settings->Tag = orderCode(CBfirst, CBsecond, CBthird);
  QString fonts;
  // Each row writes its "^" even when its cell is empty or missing, so a font keeps its row: fonts
  // a and c in rows 0 and 2 give "a^^c^" and seven more "^".
  for (int row = 0; row < 10; ++row) {
    const QTableWidgetItem* cell = sg_SF2->item(row, 1);
    fonts += (cell ? cell->text() : QString()) + "^";
  }
  st.SoundFontList = fonts;
  TakeIrTab();
  OpenIrPort();
  LoadSoundFonts(true);
  // This comes last because RestartPlayer ends the program, and by then the other settings are in
  // st. No selection (-1) keeps the present mixer and avoids the restart.
  const int chosen = cb_audioMixer->currentIndex();
  if (chosen >= 0 && chosen != MixerId) {
    MixerId = chosen;
    RestartPlayer();
  }
}

// The successor is spawned before quit() and gets this process's own id to wait for. quit() only
// asks the event loop to end, so the callers still return normally. With an empty restartProgram
// the player closes without a successor.
void TFormMyLirano::RestartPlayer() {
  KeepReceiverPowerAtClose();
  FormClose();
  MyUtils::Delay(1000);
  // The new player waits for this one to end; otherwise it would find it running and hand over to it.
  if (!options_.restartProgram.isEmpty())
    platform::process::spawnProgram({options_.restartProgram.toStdString(), "--restart-after", std::to_string(::getpid())});
  QApplication::quit();
}

// ---- keys ----

bool TFormMyLirano::EditBoxHasFocus() const {
  // focusWidget() is the form's own focus child, which is kept even while another window is
  // active. These four boxes count whatever their read-only state, unlike the edits TakesTyping
  // looks at.
  const QWidget* focus = focusWidget();
  return focus && (focus == ERecDir || focus == Ename || focus == Eurl || focus == Eproxy);
}

// Widgets where a key is typing, not a command: every edit that can be changed (a grid cell being edited
// is one too), spin boxes, editable combo boxes, and the grids whose cells the user fills in.
bool TFormMyLirano::TakesTyping(const QWidget* widget) const {
  if (!widget) return false;
  if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) return !edit->isReadOnly();
  if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(widget)) return !spin->isReadOnly();
  if (const auto* text = qobject_cast<const QTextEdit*>(widget)) return !text->isReadOnly();
  if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) return !plain->isReadOnly();
  if (const auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->isEditable();
  // A grid itself has the focus while no cell editor is open, so the two grids are matched by
  // address.
  return widget == sg_SF2 || widget == sg_rcComm;
}

// Turns key presses inside the form into commands before the controls see them. True stops the
// event here; false lets it go on to the control.
bool TFormMyLirano::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QMainWindow::eventFilter(watched, event);
  auto* widget = qobject_cast<QWidget*>(watched);
  // Keys for other top-level windows, such as message boxes, are left alone, so typing there never
  // triggers a command.
  if (!widget || widget->window() != this) return QMainWindow::eventFilter(watched, event);
  // A key the receiving control ignores travels on to its parents, each of which passes this filter
  // again with the same event: only its first receiver counts (the focused control, where keys go), so
  // one key press acts once.
  const QWidget* focus = focusWidget();
  // Two tests find a key that is on its way up: the widget encloses the focused control, or it
  // encloses the one that got this same event first. The second still holds when handling the key
  // has moved the focus. The stored event pointer is only compared, never followed, since the
  // event is gone after its delivery.
  const bool aboveFocus = focus && widget != focus && widget->isAncestorOf(focus);
  const bool propagated = event == lastKeyEvent_ && lastKeyReceiver_ && widget != lastKeyReceiver_ &&
                          widget->isAncestorOf(lastKeyReceiver_);
  if (aboveFocus || propagated) return false;
  lastKeyEvent_ = event;
  lastKeyReceiver_ = widget;
  // Set only for the length of the call: FormKeyDown judges by the control that really got the
  // key, and falls back to focusWidget() when it is called without one.
  keyReceiver_ = widget;
  const bool swallowed = FormKeyDown(*static_cast<QKeyEvent*>(event));
  keyReceiver_ = nullptr;
  return swallowed;
}

// Returns true when the key must not reach the control. F1 and Escape are tested before the typing
// check, so they work from inside an edit as well. At the end every other key is swallowed while
// both slider panels are hidden, even one that stands for no command.
bool TFormMyLirano::FormKeyDown(const QKeyEvent& key) {
  if (key.key() == Qt::Key_F1) {
    HelpAppClick();
    return true;
  }
  // isHidden() asks for the panel's own flag, not whether it can be seen at the moment. With the
  // panel closed, Escape is treated like any other key.
  if (key.key() == Qt::Key_Escape && !p_settings->isHidden()) {
    BordCloseClick();
    return true;
  }
  const QWidget* receiver = keyReceiver_ ? keyReceiver_.data() : focusWidget();
  if (EditBoxHasFocus() || TakesTyping(receiver)) return false;
  // Space counts as printable and so reaches its case in FormKeyPress; keys without text, such as
  // the arrows, do not get there.
  if (!key.text().isEmpty() && key.text()[0].isPrint()) FormKeyPress(key.text()[0]);
  // Other keys reach the controls only where the user moves sliders.
  return p_EQ->isHidden() && p_ID3info->isHidden();
}

void TFormMyLirano::FormKeyPress(QChar key) {
  const bool radio = st.CurrentMode == 2;
  // A key does no more than its button could: with the button disabled the handler is not run.
  auto click = [](TButton* button, auto handler) {
    if (button->isEnabled()) handler();
  };
  // The letters are matched as typed, so a capital such as 'M' falls through to default.
  switch (key.unicode()) {
    case 'm': ButtonCdHdClick(Image1); break;
    case ' ':
      if (radio) click(BnetRadioPause, [this] { BnetRadioPauseClick(); });
      else click(ButtonPause, [this] { ButtonPauseClick(); });
      break;
    case '+':
    case '=': TrackBar1->setValue(TrackBar1->value() + 1); break;
    case '-': TrackBar1->setValue(TrackBar1->value() - 1); break;
    case 'b': if (!radio) click(ButtonPrev, [this] { ButtonPrevClick(); }); break;
    case 'n': if (!radio) click(ButtonNext, [this] { ButtonNextClick(); }); break;
    case 'o': if (!radio) click(ButtonOpen, [this] { ButtonOpenClick(); }); break;
    case 'p':
      if (!radio) click(ButtonPlay, [this] { ButtonPlayClick(); });
      else if (const auto station = AskStationNumber()) NetRadioButtonClick(*station);
      break;
    case 's':
      if (radio) click(BNetRadioStop, [this] { BNetRadioStopClick(); });
      else click(ButtonStop, [this] { ButtonStopClick(); });
      break;
    default: break;
  }
}

// Text that is not a whole number, or is too large for an int, counts as station 1, whereas a
// number outside 1 to 30 is refused: "abc" gives 1, "31" gives the message and no value. Callers
// do nothing when no value comes back.
std::optional<int> TFormMyLirano::AskStationNumber() {
  QString answer;
  if (!MyUtils::InputText("Choice radio station", "Enter number of radio station button", false, answer))
    return std::nullopt;
  bool ok = false;
  int number = answer.trimmed().toInt(&ok);
  if (!ok) number = 1;
  if (number < 1 || number > 30) {
    inform(this, "Invalid Input!");
    return std::nullopt;
  }
  return number;
}

// ---- global hot keys ----

void TFormMyLirano::RegisterHotKeys() {
  using platform::desktop::GlobalHotKeys;
  // The ids 1 to 4 are also the case labels in WMHotKey and the range of the loop in
  // UnregisterHotKeys, so a further key has to be added in all three places.
  hotKeys_ = std::make_unique<GlobalHotKeys>();
  connect(hotKeys_.get(), &GlobalHotKeys::hotKeyPressed, this, [this](int id) { WMHotKey(id); });
  hotKeys_->registerHotKey(1, GlobalHotKeys::KeypadAdd);
  hotKeys_->registerHotKey(2, GlobalHotKeys::KeypadSubtract);
  hotKeys_->registerHotKey(3, GlobalHotKeys::keypadDigit(9));
  hotKeys_->registerHotKey(4, GlobalHotKeys::keypadDigit(3));
}

void TFormMyLirano::UnregisterHotKeys() {
  // Nothing to release when RegisterHotKeys has not run.
  if (!hotKeys_) return;
  for (int id = 1; id <= 4; ++id) hotKeys_->unregisterHotKey(id);
}

void TFormMyLirano::WMHotKey(int id) {
  switch (id) {
    case 1: TrackBar1->setValue(TrackBar1->value() + 1); break;
    case 2: TrackBar1->setValue(TrackBar1->value() - 1); break;
    case 3: RestoreAndBringToFront(); break;
    case 4: showMinimized(); break;
    // Ids other than the form's own four are handed on, so new ids there must not overlap 1 to 4.
    default: RemoteHotKey(id); break;
  }
}

// Only the minimized bit is cleared, so a window that was maximized before comes back maximized.
// show() is needed as well for a form that was hidden rather than minimized.
void TFormMyLirano::RestoreAndBringToFront() {
  setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

// ---- tray ----

void TFormMyLirano::CreateTrayMenu() {
  auto add = [this](const char* name, const QString& text, auto handler) {
    QAction* action = PUM1->addAction(text);
    action->setObjectName(QString::fromLatin1(name));
    connect(action, &QAction::triggered, this, handler);
    return action;
  };
  add("PauseItem", "Pause", [this] { PauseClick(); });
  add("PlayItem", "Play", [this] { PlayClick(); });
  add("StopItem", "Stop", [this] { StopClick(); });
  SearchWithSoniqa = add("SearchWithSoniqa", "Search with Soniqa", [this] { SearchWithSoniqaClick(); });
  CreateCompanionDock();
  add("SearchCaptioninGoogle", "Search Caption in Google", [this] { WebSearch(Caption()); });
  add("CopyCaption", "Copy Caption ot Clipboard", [this] { QApplication::clipboard()->setText(Caption()); });
  QAction* restore = add("RestoreLirano", "Restore Lirano", [this] { RestoreAndBringToFront(); });
  QFont bold = restore->font();
  bold.setBold(true);
  restore->setFont(bold);
  add("HelpItem", "Help", [this] { HelpAppClick(); });
  add("CloseApp", "Close Lirano", [this] { close(); });
  // Does nothing by itself: choosing it just closes the menu.
  add("CancelOperation", "Cancel Operation", [] {});
  // The menu is brought up to date each time it is about to open, not once when it is built.
  connect(PUM1, &QMenu::aboutToShow, this, [this] { PUM1Popup(); });
  connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) RestoreAndBringToFront();
  });
}

void TFormMyLirano::PUM1Popup() {
  raise();
  activateWindow();
  SearchWithSoniqa->setEnabled(!lirano::companion::companionWindowExists());
}

// The tray items call the handlers directly, without the test for an enabled button that the keys
// go through.
void TFormMyLirano::PauseClick() {
  if (st.CurrentMode == 2) BnetRadioPauseClick();
  else ButtonPauseClick();
}

// In radio mode a Tag of 1 on the pause button sends Play to the pause handler; otherwise a
// station number is asked for, and cancelling that leaves everything as it is.
void TFormMyLirano::PlayClick() {
  if (st.CurrentMode != 2) {
    ButtonPlayClick();
  } else if (BnetRadioPause->Tag == 1) {
    BnetRadioPauseClick();
  } else if (const auto station = AskStationNumber()) {
    NetRadioButtonClick(*station);
  }
}

void TFormMyLirano::StopClick() {
  if (st.CurrentMode == 2) BNetRadioStopClick();
  else ButtonStopClick();
}

// ---- help and web search ----

QUrl TFormMyLirano::WebSearchUrl(const QString& text) const {
  // A plus sign in the text is already %2B when the spaces become "+", so the two stay apart: "A+B
  // C" gives A%2BB+C. An "&" is encoded too and cannot begin another parameter.
  QByteArray query = QUrl::toPercentEncoding(text);
  query.replace("%20", "+");
  return QUrl::fromEncoded("https://" + st.SearchHost.toUtf8() + "/search?q=" + query + "&sitesearch=");
}

void TFormMyLirano::WebSearch(const QString& text) { QDesktopServices::openUrl(WebSearchUrl(text)); }

// The file name is appended without a separator, so AppDir has to end with a slash.
void TFormMyLirano::HelpAppClick() { QDesktopServices::openUrl(QUrl::fromLocalFile(st.AppDir + "Help.pdf")); }

// ---- window ----

void TFormMyLirano::WMNCLButtonDblClk() {
  // Rolling up keeps the client height in Tag before anything shrinks. A form 500 high with a
  // client of 440 goes down to 60, and the next double click adds the 440 again.
  if (client->height() > 0 && !rolledUp_) {
    Tag = client->height();
    rolledUp_ = true;
    const int captionOnly = height() - client->height();
    setMaximumHeight(captionOnly);
    resize(width(), captionOnly);
  } else {
    rolledUp_ = false;
    // The limit has to be raised before the resize, which would otherwise be held at the rolled-up
    // height. Radio mode gets its fixed limit back, the other modes none.
    setMaximumHeight(st.CurrentMode == 2 ? st.FrameHeight + 309 : QWIDGETSIZE_MAX);
    resize(width(), height() + Tag);
  }
  DockCompanion();
}

// ---- on-screen display ----

void TFormMyLirano::ShowOsd(const QString& text) {
  if (st.Closing) return;
  ShowOnReceiverDisplay(text);
  if (!OsdWindow) {
    // The label has no parent, so it is a window of its own and no other widget deletes it;
    // Timer2Timer does that when its time is up, and the next text creates a new one.
    OsdWindow = new QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    OsdWindow->setObjectName("OsdWindow");
    // Without this a text that begins with "<Record>" could be taken for markup and lose that
    // word.
    OsdWindow->setTextFormat(Qt::PlainText);
    OsdWindow->setStyleSheet("background: #ffffe1; color: black; border: 1px solid black; padding: 0 2px;");
  }
  OsdWindow->setText(text);
  if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
    const QRect whole = screen->geometry();
    const QRect work = screen->availableGeometry();
    const int textWidth = OsdWindow->fontMetrics().horizontalAdvance(text);
    // With a screen 1920 wide and a text of 200, left is 1706 and the width 208: the text plus 8
    // for border and padding, ending 6 short of the right edge.
    const int left = whole.width() - textWidth - 14;
    const int top = work.height() - 16;
    OsdWindow->setGeometry(left, top, whole.width() - 6 - left, 16);
  }
  OsdWindow->show();
  Timer2->Tag = 0;
}

// Polls the caption and shows it only when it differs from the last one shown. While recording,
// "<Record>" is padded to 16 characters, so the caption starts after eight spaces.
void TFormMyLirano::Timer2Timer() {
  if (Caption() != st.ShownCaption) {
    st.ShownCaption = Caption();
    ShowOsd(st.Recording ? QString::asprintf("%-16s", "<Record>") + st.ShownCaption : st.ShownCaption);
  }
  ++Timer2->Tag;
  if (Timer2->Tag > kOsdTicks && OsdWindow) {
    delete OsdWindow;
    OsdWindow = nullptr;
  }
  ReceiverDisplayTick();
}
