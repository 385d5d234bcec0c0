// The form's Net Radio handlers: station buttons and their settings panel, radio list files, opening
// and playing a station, pause, stop and the mode timer's watchdog. The work is in RadioList and
// RadioOpener; these bodies wire it to the controls.
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>

#include "platform/crypto/UserSecret.h"
#include "platform/dialogs/DialogService.h"
#include "player/radio/RadioList.h"
#include "player/radio/TMyButton.h"
#include "player/shell/TFormMyLirano.h"

using namespace lirano::radio;
using platform::dialogs::MessageButtons;
using platform::dialogs::MessageIcon;
using platform::dialogs::MessageResult;
using platform::dialogs::showMessage;

namespace {

constexpr int kRadioLayoutHeight = 309;
// Counted in timer ticks, not seconds: at the five ticks a second that RadioTick reckons with, 150
// ticks are 30 seconds.
constexpr int kSilentTicksLimit = 150;
constexpr int kReconnectLimit = 20;
const char* const kPauseHint = "Pause Current Radio (Space)";
const char* const kListFilter = "Radio List Files (*.rls)";

using controls::make;

TButton* smallButton(QWidget* parent, const char* name, const QString& caption, int left, int top, int width, int height) {
  auto* b = make<TButton>(parent, name, left, top, width, height);
  b->setCaption(caption);
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

void plainLabel(QWidget* parent, const QString& text, int left, int top) {
  auto* l = new TLabel(text, parent);
  l->move(left, top);
  l->resize(l->sizeHint());
}

// Label4's mouse entering and leaving, which Qt labels do not signal.
class HoverFilter : public QObject {
 public:
  HoverFilter(QObject* parent, std::function<void()> enter, std::function<void()> leave)
      : QObject(parent), enter_(std::move(enter)), leave_(std::move(leave)) {}
  // The result of the base class, false, lets the event go on to the label, so the filter only
  // listens.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Enter) enter_();
    else if (event->type() == QEvent::Leave) leave_();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> enter_, leave_;
};

}  // namespace

// ---- controls ----

void TFormMyLirano::CreateRadioListButtons() {
  btn_LoadRlst = smallButton(p_radio, "btn_LoadRlst", "Load Radio List", 6, 80, 120, 21);
  btn_SaveRlst = smallButton(p_radio, "btn_SaveRlst", "Save Radio List", 130, 80, 120, 21);
  btn_LoadRlst->hide();
  btn_SaveRlst->hide();
  connect(btn_LoadRlst, &QPushButton::clicked, this, [this] { btn_LoadRlstClick(); });
  connect(btn_SaveRlst, &QPushButton::clicked, this, [this] { btn_SaveRlstClick(); });
  connect(Label22, &TLabel::clicked, this, [this] { Label22Click(); });
  connect(Label4, &TLabel::clicked, this, [this] { Label4Click(); });
  // The filter is a child of the label it watches, so Qt deletes it together with the label.
  Label4->installEventFilter(new HoverFilter(Label4, [this] { Label4MouseEnter(); }, [this] { Label4MouseLeave(); }));
  connect(BnetRadioPause, &QPushButton::clicked, this, [this] { BnetRadioPauseClick(); });
  connect(BNetRadioStop, &QPushButton::clicked, this, [this] { BNetRadioStopClick(); });
  BnetRadioPause->setEnabled(true);
  BNetRadioStop->setEnabled(true);
  // The generation is passed through unchanged with the report. Starting a station or stopping
  // takes a new one, which is how late reports of an earlier stream are told apart.
  radio_ = std::make_unique<RadioOpener>([this](int code, qint64 value, const QString& text, quint64 generation) {
    PlayerInfoMessage(code, value, text, generation);
  });
}

void TFormMyLirano::CreateRadioSetControls() {
  p_radioSet->resize(369, 176);
  Label27 = new TLabel(p_radioSet);
  Label27->setObjectName("Label27");
  Label27->move(6, 3);
  Label27->resize(300, 15);
  BNetSettingsClose = smallButton(p_radioSet, "BNetSettingsClose", "r", 346, 2, 20, 18);
  BNetSettingsClose->setSymbolFont(true);
  BNetSettingsClose->setCaption("r");
  plainLabel(p_radioSet, "Name", 6, 23);
  Ename->setGeometry(40, 20, 326, 20);
  plainLabel(p_radioSet, "URL", 6, 45);
  Eurl->setGeometry(40, 42, 326, 20);
  rg_ProxySet = new QGroupBox("Proxy Settings", p_radioSet);
  controls::place(rg_ProxySet, "rg_ProxySet", 6, 64, 230, 70);
  auto* group = new QButtonGroup(rg_ProxySet);
  const char* items[] = {"Use proxy [user:pass@]server:port", "Use IE proxy settings", "Don't use a proxy"};
  for (int i = 0; i < 3; ++i) {
    ProxySetItems[static_cast<size_t>(i)] = make<QRadioButton>(rg_ProxySet, "", 8, 14 + 18 * i, 220, 17);
    ProxySetItems[static_cast<size_t>(i)]->setText(items[i]);
    // The button's id is its index in ProxySetItems, and it is also the proxy choice used by the
    // other handlers: 0 for an own proxy, 1 for the IE settings, 2 for none.
    group->addButton(ProxySetItems[static_cast<size_t>(i)], i);
  }
  // idClicked comes from clicks, not from setChecked, so filling the panel from the list does not
  // count as a change by the user.
  connect(group, &QButtonGroup::idClicked, this, [this](int id) { rg_ProxySetClick(id); });
  Eproxy = make<QLineEdit>(p_radioSet, "Eproxy", 6, 136, 230, 20);
  ChBoxForceRec = make<TCheckBox>(p_radioSet, "ChBoxForceRec", 242, 72, 124, 17);
  ChBoxForceRec->setText("Force Encode ");
  ChBoxSetDefaultProxy = make<TCheckBox>(p_radioSet, "ChBoxSetDefaultProxy", 6, 157, 200, 17);
  ChBoxSetDefaultProxy->setText("Set  Proxy for All Connections");
  btn_back = smallButton(p_radioSet, "btn_back", "<", 242, 153, 24, 20);
  btn_for = smallButton(p_radioSet, "btn_for", ">", 270, 153, 24, 20);
  BnetOk = smallButton(p_radioSet, "BnetOk", "Ok", 306, 153, 60, 20);
  connect(BnetOk, &QPushButton::clicked, this, [this] { BnetOkClick(); });
  connect(BNetSettingsClose, &QPushButton::clicked, this, [this] { BNetSettingsCloseClick(); });
  connect(btn_back, &QPushButton::clicked, this, [this] { btn_backClick(); });
  connect(btn_for, &QPushButton::clicked, this, [this] { btn_forClick(); });
  // textEdited is sent for typing but not for setText, so loading a station into the fields leaves
  // the changed mark alone.
  for (QLineEdit* edit : {Ename, Eurl, Eproxy}) connect(edit, &QLineEdit::textEdited, this, [this] { EnameChange(); });
}

void TFormMyLirano::CreateStationButtons() {
  for (int n = 1; n <= kStations; ++n) {
    auto* b = new TMyButton(p_SelButtons);
    // Ten buttons a row, 22 pixels apart: button 13 is in column 2 of the second row, so its left
    // edge is 8 + 44 = 52 and its top 30.
    controls::place(b, qPrintable(QStringLiteral("StationButton%1").arg(n)), 8 + 22 * ((n - 1) % 10),
                    n <= 10 ? 4 : n <= 20 ? 30 : 56, 22, 22);
    b->setCaption(QString::number(n));
    b->Tag = n;
    b->setFocusPolicy(Qt::NoFocus);
    b->setToolTip(controls::plainHint(st.RadioList.value(nameLine(n))));
    // The flag is kept on the button as well as in the list. BnetOkClick later rebuilds the list's
    // flag line from the buttons, so both must start out equal.
    b->ForceEncode = stationFlag(st.RadioList, n);
    // The number is captured by value, because the loop variable is gone when the button is
    // clicked.
    connect(b, &QPushButton::clicked, this, [this, n] { NetRadioButtonClick(n); });
    connect(b, &TMyButton::contextPopup, this, [this, n](const QPoint& p) { NetRadioButtonRClick(n, p); });
    StationButtons[static_cast<size_t>(n - 1)] = b;
  }
}

// ---- radio lists ----

void TFormMyLirano::LoadRadioList() {
  const QString oldList = st.AppDir + "Lirano.ini";
  const QString target = st.AppDir + "RLists/Lirano.rls";
  st.RadioList.clear();
  // The path changes only when the old list was really moved; otherwise the path from before is
  // read.
  if (QFileInfo::exists(oldList) && migrateOldList(oldList, target)) st.RadioListPath = target;
  const auto list = QFileInfo(st.RadioListPath).isFile() ? readRadioListFile(st.RadioListPath, options_.keyFile.toStdString())
                                                          : std::nullopt;
  if (list) {
    st.RadioList = *list;
    Label22->setCaption(QFileInfo(st.RadioListPath).completeBaseName());
  } else {
    Label22->setCaption("No Radio List");
  }
  // Padding also runs when nothing was read. The handlers index the list directly, without a size
  // check, and rely on the lines being there.
  padRadioList(st.RadioList);
  // The buttons take their hints and flags from the list, so they are created after it is filled
  // and padded.
  CreateStationButtons();
}

void TFormMyLirano::SaveRadioList() {
  if (!st.RadioListPath.isEmpty()) writeRadioListFile(st.RadioListPath, st.RadioList, options_.keyFile.toStdString());
}

void TFormMyLirano::Label22Click() {
  // isHidden tells the button's own state, even while the panel around it is not shown, where
  // isVisible would be false in both cases.
  const bool show = btn_LoadRlst->isHidden();
  btn_LoadRlst->setVisible(show);
  btn_SaveRlst->setVisible(show);
}

void TFormMyLirano::btn_SaveRlstClick() {
  platform::dialogs::FileRequest request;
  request.title = "Save Radio List";
  request.folder = st.AppDir + "RLists";
  request.filter = kListFilter;
  QString path = platform::dialogs::DialogService::instance().saveFile(this, request);
  if (!path.isEmpty()) {
    // The ending is added only when there is none: "jazz" becomes "jazz.rls", while "jazz.txt"
    // stays as typed.
    if (QFileInfo(path).suffix().isEmpty()) path += ".rls";
    if (writeRadioListFile(path, st.RadioList, options_.keyFile.toStdString())) {
      // The new file becomes the current list only after it was written, so a failed save leaves
      // path and label as they were.
      st.RadioListPath = path;
      Label22->setCaption(QFileInfo(path).completeBaseName());
    } else {
      showMessage("Can't write " + path);
    }
  }
  btn_LoadRlst->hide();
  btn_SaveRlst->hide();
  // Sets the working directory back to the program folder whatever happened in the dialog, a
  // cancel included.
  QDir::setCurrent(st.AppDir);
}

void TFormMyLirano::btn_LoadRlstClick() {
  // The current list is written first, because loading another one replaces it in memory. This
  // happens even if the dialog is then cancelled.
  SaveRadioList();
  platform::dialogs::FileRequest request;
  request.title = "Open Radio List File";
  request.folder = st.AppDir + "RLists";
  request.filter = kListFilter;
  const QStringList files = platform::dialogs::DialogService::instance().openFiles(this, request);
  if (!files.isEmpty()) {
    // A file that cannot be read changes nothing: list, path, label and buttons stay together as
    // they were.
    if (const auto list = readRadioListFile(files.first(), options_.keyFile.toStdString())) {
      st.RadioList = *list;
      st.RadioListPath = files.first();
      Label22->setCaption(QFileInfo(files.first()).completeBaseName());
      // The existing buttons are updated in place. Their click handlers look up name and address
      // in the list when needed, so only hint and flag have to follow.
      for (int i = 1; i <= kStations; ++i) {
        StationButtons[static_cast<size_t>(i - 1)]->ForceEncode = stationFlag(st.RadioList, i);
        StationButtons[static_cast<size_t>(i - 1)]->setToolTip(controls::plainHint(st.RadioList[nameLine(i)]));
      }
    }
  }
  btn_LoadRlst->hide();
  btn_SaveRlst->hide();
  QDir::setCurrent(st.AppDir);
}

// ---- the station settings panel ----

int TFormMyLirano::ProxyChoice() const {
  for (int i = 0; i < 3; ++i)
    if (ProxySetItems[static_cast<size_t>(i)]->isChecked()) return i;
  // With no item checked the answer is the same choice that an empty proxy line stands for.
  return 1;
}

void TFormMyLirano::ShowProxyChoice(int choice) {
  ProxySetItems[static_cast<size_t>(choice)]->setChecked(true);
  Eproxy->setEnabled(choice == 0);
  // The text belongs to choice 0 alone, so changing to another choice throws away what was typed.
  if (choice != 0) Eproxy->clear();
}

void TFormMyLirano::NetRadioButtonRClick(int n, const QPoint& mousePos) {
  // The form only grows here, to make room for the radio layout; a taller form keeps its height.
  if (FormHeight() < st.FrameHeight + kRadioLayoutHeight) SetFormHeight(st.FrameHeight + kRadioLayoutHeight);
  // The tag holds the station being edited. Ok and the two arrow buttons read it to know where to
  // store or which station comes next.
  p_radioSet->Tag = n;
  Ename->setText(st.RadioList[nameLine(n)]);
  Eurl->setText(st.RadioList[urlLine(n)]);
  Label27->setCaption("Settings for Button " + QString::number(n));
  const QString proxy = st.RadioList[proxyLine(n)];
  // A proxy line has three forms: empty for the IE settings, "none" for no proxy, and anything
  // else is the proxy's own text. BnetOkClick writes the same three forms back.
  if (proxy.isEmpty()) {
    ShowProxyChoice(1);
  } else if (proxy == "none") {
    ShowProxyChoice(2);
  } else {
    ShowProxyChoice(0);
    Eproxy->setText(proxy);
  }
  ChBoxForceRec->setChecked(StationButtons[static_cast<size_t>(n - 1)]->ForceEncode);
  // The point (2, 2) is a marker from the arrow buttons: the panel then stays where it is instead
  // of going to its starting place.
  if (mousePos != QPoint(2, 2)) p_radioSet->move(16, 134);
  p_radioSet->show();
  p_radioSet->raise();
  // The fields now show what the list holds, so the panel counts as unchanged from here.
  EnameTag = 0;
}

void TFormMyLirano::rg_ProxySetClick(int choice) {
  EnameTag = 1;
  ShowProxyChoice(choice);
}

void TFormMyLirano::EnameChange() { EnameTag = 1; }

void TFormMyLirano::BnetOkClick() {
  const int n = p_radioSet->Tag;
  // The tag is used as an index into list and buttons, so a number outside the stations is refused
  // before anything is stored.
  if (n < 1 || n > kStations) return;
  st.RadioList[nameLine(n)] = Ename->text();
  st.RadioList[urlLine(n)] = Eurl->text().trimmed();
  const int choice = ProxyChoice();
  st.RadioList[proxyLine(n)] = choice == 0 ? Eproxy->text().trimmed() : choice == 1 ? QString() : QStringLiteral("none");
  StationButtons[static_cast<size_t>(n - 1)]->ForceEncode = ChBoxForceRec->isChecked();
  QString flags;
  // The flag line is rebuilt from all buttons, one character a station: with only 1 and 3 forced
  // it begins "101". The edited button and its proxy line must be set before this loop, which
  // reads both.
  for (int i = 1; i <= kStations; ++i) {
    StationButtons[static_cast<size_t>(i - 1)]->setToolTip(controls::plainHint(st.RadioList[nameLine(i)]));
    flags += StationButtons[static_cast<size_t>(i - 1)]->ForceEncode ? u'1' : u'0';
    if (ChBoxSetDefaultProxy->isChecked()) st.RadioList[proxyLine(i)] = st.RadioList[proxyLine(n)];
  }
  st.RadioList[kFlagLine] = flags;
  // The choice holds for one Ok only; left ticked, the next Ok would overwrite the proxies of all
  // stations again.
  ChBoxSetDefaultProxy->setChecked(false);
  p_radioSet->hide();
}

void TFormMyLirano::BNetSettingsCloseClick() { p_radioSet->hide(); }

void TFormMyLirano::btn_backClick() {
  if (p_radioSet->Tag >= 2) NetRadioButtonRClick(p_radioSet->Tag - 1, QPoint(2, 2));
}

void TFormMyLirano::btn_forClick() {
  const int n = p_radioSet->Tag;
  // The question comes only after an edit since the panel was filled. With any answer but Yes the
  // edits are lost when the next station is loaded.
  if (EnameTag == 1 &&
      showMessage("Save " + Label27->caption(), MessageIcon::Question, MessageButtons::YesNo, QString(), this) ==
          MessageResult::Yes)
    BnetOkClick();
  // Saving hides the panel, and this call shows it again with the next station. At the last
  // station there is nowhere to go.
  if (n < kStations) NetRadioButtonRClick(n + 1, QPoint(2, 2));
}

// ---- playing a station ----

void TFormMyLirano::ResetRadioPauseButton() {
  // The tag is the pause state: 0 while not paused, 1 while paused. The tick and the pause handler
  // read it from here.
  BnetRadioPause->Tag = 0;
  BnetRadioPause->setCaption(";");
  BnetRadioPause->setToolTip(kPauseHint);
}

// Runs for a click and also from RadioTick, which uses it to reconnect a silent station. The early
// returns come before the old stream is freed, so a missing address or a proxy text that is too
// long does not cut it off.
void TFormMyLirano::NetRadioButtonClick(int n) {
  if (n < 1 || n > kStations) return;
  // 1. (a direct dump too: its stream goes)
  StopRecording();
  // 2.
  st.CurrentStation = n;
  const QString url = st.RadioList[urlLine(n)].trimmed();
  // 3.
  ResetRadioPauseButton();
  SilentTicks = 0;
  // A click starts counting afresh. RadioTick, which must not lose its count, saves it around this
  // call.
  ReconnectCount = 0;
  // 4.
  if (url.isEmpty()) {
    showMessage("Not URL for This Button.");
    return;
  }
  // 6. (first: the opener thread reads the proxy buffer while it connects, so it stays untouched then)
  if (radio_->opening()) {
    QApplication::beep();
    return;
  }
  // 5.
  const QString proxy = st.RadioList[proxyLine(n)];
  // For BASS a null pointer means no proxy at all, while an empty text means the default proxy
  // settings, which is what an empty proxy line leads to.
  if (proxy == "none") {
    BASS_SetConfigPtr(BASS_CONFIG_NET_PROXY, nullptr);
  } else {
    const QByteArray text = proxy.toUtf8();
    // The limit applies to the UTF-8 bytes that go into the buffer; a letter outside ASCII takes
    // more than one.
    if (text.size() > kMaxProxyText) {
      showMessage(QStringLiteral("The proxy text of this station is too long (at most %1 characters).").arg(kMaxProxyText));
      return;
    }
    // Cleared first, so that a short text does not keep the tail of a longer one from an earlier
    // station.
    std::fill(st.ProxyBuffer.begin(), st.ProxyBuffer.end(), '\0');
    std::copy(text.begin(), text.end(), st.ProxyBuffer.begin());
    // BASS keeps this pointer rather than a copy, so the text has to be in a buffer that outlives
    // this call.
    BASS_SetConfigPtr(BASS_CONFIG_NET_PROXY, st.ProxyBuffer.data());
  }
  radio_->cancel();  // a stream of an earlier open that was never taken goes
  if (st.RadioStream) BASS_StreamFree(st.RadioStream);
  st.RadioStream = 0;
  radio_->start(url.toStdString(), NewInfoGeneration());
}

void TFormMyLirano::AdoptOpenedRadioStream(quint64 generation) {
  const HSTREAM stream = radio_->takeOpened(generation);
  // A zero handle means there is nothing to take for this generation; the current stream then
  // stays untouched.
  if (!stream) return;
  if (st.CurrentMode != 2 || st.Closing) {  // the user left the radio while it opened
    // The stream has already been taken from the opener, so it has to be freed here or it would be
    // left open.
    BASS_StreamFree(stream);
    return;
  }
  if (st.RadioStream) BASS_StreamFree(st.RadioStream);
  st.RadioStream = stream;
  radio_->setCurrentStream(stream, generation);
  // The equalizer goes on before playing starts, so the first sound already passes through it.
  if (cbox_enEQ->isChecked()) ApplyEq(stream);
  BASS_ChannelPlay(stream, FALSE);
}

void TFormMyLirano::BnetRadioPauseClick() {
  // The record button's caption "<" is the sign of a running recording. Only pausing is refused
  // then; resuming stays possible.
  if (BnetRadioPause->Tag == 0 && BNetRadioRec->caption() == "<") {
    showMessage("Record is started. Operation \"Pause\" is not allowed.");
    return;
  }
  // Button and tag change only when BASS reports success, so without a stream a press leaves the
  // state alone.
  if (BnetRadioPause->Tag == 1) {
    if (BASS_ChannelPlay(st.RadioStream, FALSE)) ResetRadioPauseButton();
  } else if (BASS_ChannelPause(st.RadioStream)) {
    BnetRadioPause->Tag = 1;
    BnetRadioPause->setCaption("4");
    BnetRadioPause->setToolTip("Play Current Radio (Space)");
  }
  // The tick does nothing during a pause, so the meters are brought up to date here.
  UpdateLevelMeters(0, true);
}

void TFormMyLirano::BNetRadioStopClick() {
  StopRecording();
  Timer1->stop();
  // Deals with a stream that is still being opened or waits to be taken; the free below reaches
  // only the one already playing.
  radio_->cancel();
  NewInfoGeneration();  // reports of the stream that goes are dropped
  if (st.RadioStream) BASS_StreamFree(st.RadioStream);
  st.RadioStream = 0;
  ResetRadioPauseButton();
  if (st.CurrentStation > 0) SetCaption("NR - Stop " + st.RadioList[nameLine(st.CurrentStation)].trimmed());
  Label1->setCaption("00   00:00");
  Label4->setCaption("");
  Label6->setCaption("");
  Label5->setCaption("Not playing");
  UpdateLevelMeters(0, true);
}

void TFormMyLirano::RadioTick() {
  // Returning before the silence count keeps a long pause from being taken for a dead station.
  if (BnetRadioPause->Tag == 1) return;
  WatchRecording();
  // 1.
  UpdateLevelMeters(st.RadioStream, false);
  // 2.
  const QString title = Label4->caption();
  // A real title wins, the "No META Data" text gives way to the station's name, and with neither
  // the window caption stays as it is.
  QString caption;
  if (!title.isEmpty() && title != "No META Data") caption = title;
  else if (st.CurrentStation > 0) caption = "Radio Station - " + st.RadioList[nameLine(st.CurrentStation)];
  if (!caption.isEmpty() && caption != Caption()) SetCaption(caption);
  // 3.
  const int ticks = Timer1->Tag;
  // Five ticks make a second: 325 ticks are shown as 65 seconds of playing time.
  Label1->setCaption(QString::asprintf("%.2d   ", st.CurrentStation) + FormatMinSec(ticks / 5));
  // 4.
  if (ticks % 10 == 0 && !Label34->isHidden()) Label34->setCaption(StreamInfoText(st.RadioStream));
  // 5.
  if (PBL->value() == 0 && PBR->value() == 0) ++SilentTicks;
  else SilentTicks = 0;
  // The test is "greater than", so the 151st silent tick in a row acts. One tick with any level on
  // either meter starts the count again.
  if (SilentTicks > kSilentTicksLimit) {
    SilentTicks = 0;
    // Once the limit of attempts is reached the radio is stopped, so a station that is gone is not
    // called forever.
    if (ReconnectCount >= kReconnectLimit) {
      BNetRadioStopClick();
      ReconnectCount = 0;
    } else {
      // NetRadioButtonClick sets the count to zero, so it is saved and put back one higher: 3
      // becomes 0 inside the call and 4 after it. Without this the limit would never be reached.
      const quint16 before = ReconnectCount;
      NetRadioButtonClick(st.CurrentStation);
      ReconnectCount = before + 1;
    }
  }
}

void TFormMyLirano::ShutDownRadio() {
  // The opener is waited for before the stream is freed, so no open is still running during the
  // rest of the shutdown. The pointer is empty if the radio controls were never created.
  if (radio_) radio_->waitForOpener();
  if (st.RadioStream) BASS_StreamFree(st.RadioStream);
  st.RadioStream = 0;
}

// ---- the title label ----

void TFormMyLirano::Label4MouseEnter() {
  // The link look appears only when there is a title to click; otherwise the hand cursor of an
  // earlier hover is taken away.
  if (!Label4->caption().isEmpty()) {
    Label4->setCursor(Qt::PointingHandCursor);
    Label4->setStyleSheet("color: blue;");
  } else {
    Label4->unsetCursor();
  }
}

void TFormMyLirano::Label4MouseLeave() { Label4->setStyleSheet("color: black;"); }

void TFormMyLirano::Label4Click() {
  const QString text = Label4->caption();
  // With no title the clipboard keeps its content and no search is started.
  if (text.isEmpty()) return;
  QApplication::clipboard()->setText(text);
  WebSearch(text);
}
