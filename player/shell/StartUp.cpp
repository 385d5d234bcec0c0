// Start-up (FormCreate, in its fixed order) and shutdown (FormClose).
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QRadioButton>

#include "platform/audio/bass.h"
#include "platform/audio/bassmidi.h"
#include "platform/audio/mci.h"
#include "platform/dialogs/DialogService.h"
#include "platform/instance/CopyData.h"
#include "platform/process/Processes.h"
#include "player/playback/OpenDialogFilter.h"
#include "player/playback/TrackListBox.h"
#include "player/shell/ModeIcons.h"
#include "player/shell/MyUtils.h"
#include "player/shell/TFormMyLirano.h"

namespace {

constexpr const char* kEncoderPrograms[6] = {"lame", "faac", "oggenc", "flac", "mac", "wavpack"};

QString programFolder() {
  const QString own = QString::fromStdString(platform::process::ownExecutable());
  return own.isEmpty() ? QCoreApplication::applicationDirPath() : QFileInfo(own).absolutePath();
}

}  // namespace

QString TFormMyLirano::AddDirSeparator(const QString& path) {
  QString folder = QFileInfo(path).path();
  while (folder.endsWith(u'/') && folder.size() > 1) folder.chop(1);
  return folder == "/" ? folder : folder + "/";
}

void TFormMyLirano::BassErrorBox(const QString& text) {
  platform::dialogs::MessageRequest request;
  request.text = text + "\r\n(error code: " + QString::number(BASS_ErrorGetCode()) + ")";
  platform::dialogs::DialogService::instance().message(this, request);
}

QStringList TFormMyLirano::AbsoluteArguments(const QStringList& arguments) {
  QStringList result;
  for (const QString& argument : arguments)
    result << (argument.isEmpty() || argument.contains("://") ? argument
                                                               : QDir::cleanPath(QFileInfo(argument).absoluteFilePath()));
  return result;
}

void TFormMyLirano::SetKeyboardSpeed(int speed) {
  repeatChanged_ = true;
  MyUtils::SetKeyboardSpeed(speed);
}

namespace {

// Another player that started before this one. Two players started at the same moment would otherwise
// each take the other for the running one, and both end with the file lost: the younger defers.
bool olderInstanceRunning() {
  const std::string own = platform::process::ownExecutable();
  const std::string ownName = own.substr(own.rfind('/') + 1);
  const pid_t self = ::getpid();
  const unsigned long long ownStart = platform::process::processStartTicks(self);
  for (const auto& process : platform::process::listProcesses()) {
    if (process.pid == self || process.executable.substr(process.executable.rfind('/') + 1) != ownName) continue;
    const unsigned long long start = platform::process::processStartTicks(process.pid);
    if (start < ownStart || (start == ownStart && process.pid < self)) return true;
  }
  return false;
}

// A restarted player waits (bounded) until the player that started it has ended.
void awaitProcessEnd(pid_t pid) {
  for (int waited = 0; pid > 0 && platform::process::processAlive(pid) && waited < 10000; waited += 20) ::usleep(20000);
}

}  // namespace

void TFormMyLirano::FormCreate() {
  // Paths are taken against the folder the player was started in, before anything changes it.
  options_.arguments = AbsoluteArguments(options_.arguments);
  awaitProcessEnd(options_.restartAfter);
  // 1. A second start hands its file to the running player and ends.
  if (options_.singleInstance && MyUtils::InstanceRunning() && olderInstanceRunning()) {
    if (!options_.arguments.isEmpty()) HandOverToRunningInstance();
    startAborted_ = true;
    return;
  }
  // Hand-overs from a second start are taken from here on and handled once start-up has ended.
  starting_ = true;
  StartInstanceServer();
  // 2. The window menu belongs to the window manager here: help is on F1 and in the tray menu.
  // 3.
  st.ShownCaption = Caption();
  st.IrCommands.clear();
  // 4. Panel2 hears when the mouse leaves PB1 through PB1's own leave event (ConnectHandlers).
  // 5. Centre on the screen; the frame is what the window manager adds around the client area.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    move((area.width() - width()) / 2, (area.height() - FormHeight()) / 2);
  }
  st.FrameHeight = frameGeometry().height() - geometry().height();
  // 6.
  FillMixerList();
  // 7.
  st.AppDir = options_.appDir.isEmpty() ? programFolder() + "/" : AddDirSeparator(options_.appDir + "/x");
  st.Stopped = true;
  Image1->setPixmap(ModeIcons::picture(st.CurrentMode));
  // 8.
  QDir().mkpath(st.AppDir + "RLists");
  // 9. (10. follows from the tray switch's own click handler)
  ReadSettingsFile();
  // 11.
  LoadRadioList();
  // 12.
  TrackBar1->setSelEnd(TrackBar1->value());
  // 13.
  if (!CheckBassVersion()) return;
  // 14.
  if (!InitOutputDevice()) return;
  SaveFirstLine();
  WatchMixer();
  // 15., 16.
  ConfigureBass();
  BuildOpenDialogFilter();
  // 17.
  FillCdDrives();
  // 18.
  ListBox1->setAcceptsDroppedFiles(true);
  st.TrackPaths.clear();
  // 19.
  EnterFirstModeOrOpenArgument();
  // 20.
  QDir::setCurrent(st.AppDir);
  // 21.
  SetProcessPriority();
  // 22. PB1's bar is green by its style (CreateTrackArea).
  // 23.
  RegisterHotKeys();
  // 24.
  DisableMissingEncoders();
  // 25.
  OpenIrPort();
  // 26.
  st.SavedKeyboardSpeed = MyUtils::GetKeyboardSpeed();
  repeatSaved_ = platform::desktop::readRepeatRate(savedRepeat_);
  StartRemoteKeyboard();
  // 27.
  LoadIrCommands();
  // 28.
  for (int row = 0; row < 10; ++row) {
    auto* number = new QTableWidgetItem(QString::number(row + 1));
    number->setFlags(number->flags() & ~Qt::ItemIsEditable);
    sg_SF2->setItem(row, 0, number);
  }
  // The web search's host is a setting of the environment (default www.google.com).
  if (const QString host = qEnvironmentVariable("LIRANO_SEARCH_HOST"); !host.isEmpty()) st.SearchHost = host;
  // 29.
  Timer2->start();
  qApp->installEventFilter(this);
  starting_ = false;
  for (const QByteArray& data : std::exchange(pendingHandOvers_, {})) WMCopyData(data);
}

bool TFormMyLirano::HandOverToRunningInstance() {
  const QString own = QString::fromStdString(platform::process::ownExecutable());
  QByteArray block = options_.arguments.first().toUtf8();
  block.append('\0');
  // The running player may itself be starting and not listen yet: try again for a few seconds while
  // it lives, so the file is not lost.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const pid_t running = MyUtils::FindInstanceProcess(own);
    if (running == 0) return false;
    if (platform::instance::sendCopyData(platform::instance::socketNameFor(own), 0, block)) return true;
    ::usleep(50000);
  }
  return false;
}

void TFormMyLirano::StartInstanceServer() {
  if (!options_.singleInstance) return;
  instanceServer_ = std::make_unique<platform::instance::CopyDataServer>();
  connect(instanceServer_.get(), &platform::instance::CopyDataServer::copyDataReceived, this,
          [this](quint32, const QByteArray& data) { WMCopyData(data); });
  instanceServer_->listen(platform::instance::socketNameFor(QString::fromStdString(platform::process::ownExecutable())));
}

void TFormMyLirano::WMCopyData(const QByteArray& data) {
  if (starting_) {
    pendingHandOvers_ << data;
    return;
  }
  const int end = data.indexOf('\0');
  const QString text = QString::fromUtf8(end < 0 ? data : data.left(end));
  if (text.isEmpty() || st.CurrentMode != 0) return;
  st.TrackPaths.clear();
  st.TrackPaths << text.trimmed();
  ButtonOpen->Tag = 1;
  ButtonOpenClick();
  ButtonOpen->Tag = 0;
  setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

void TFormMyLirano::ReadSettingsFile() {
  const QString path = st.AppDir + "Settings.ini";
  const auto lines = text_files::readLines(path);
  const SettingsValues values =
      lines ? settings_file::parse(*lines, st.AppDir, options_.keyFile) : settings_file::defaults(st.AppDir);
  ApplySettings(values);
}

void TFormMyLirano::SaveSettingsFile() {
  text_files::writeLinesAtomically(st.AppDir + "Settings.ini", settings_file::lines(CollectSettings(), options_.keyFile));
}

bool TFormMyLirano::CheckBassVersion() {
  if ((BASS_GetVersion() >> 16) == 0x0204) return true;
  platform::dialogs::MessageRequest request;
  request.text = "An incorrect version of BASS.DLL was loaded";
  request.icon = platform::dialogs::MessageIcon::Error;
  platform::dialogs::DialogService::instance().message(nullptr, request);
  startAborted_ = true;
  exitCode_ = 1;
  return false;
}

bool TFormMyLirano::InitOutputDevice() {
  const QString wanted = MixerId >= 0 && MixerId < cb_audioMixer->count() ? cb_audioMixer->itemText(MixerId) : QString();
  int device = 1;
  BASS_DEVICEINFO info{};
  while (BASS_GetDeviceInfo(static_cast<DWORD>(device), &info)) {
    if (!wanted.isEmpty() && info.name && QString::fromUtf8(info.name) == wanted) break;
    ++device;
  }
  if (BASS_Init(device, 44100, 0, nullptr) || BASS_Init(-1, 44100, 0, nullptr)) return true;
  BassErrorBox("Can't initialize device");
  startAborted_ = true;
  exitCode_ = 1;
  return false;
}

void TFormMyLirano::ConfigureBass() {
  BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST, 1);
  BASS_SetConfig(BASS_CONFIG_NET_PREBUF, 0);
  BASS_SetConfig(BASS_CONFIG_BUFFER, 2000);
  BASS_SetConfig(BASS_CONFIG_NET_BUFFER, 10000);
  BASS_SetConfigPtr(BASS_CONFIG_NET_PROXY, st.ProxyBuffer.data());
  BASS_SetConfigPtr(BASS_CONFIG_NET_AGENT, st.AgentBuffer.data());
  const char agent[] = "Lirano/1.0.14";
  std::copy(std::begin(agent), std::end(agent), st.AgentBuffer.begin());
}

void TFormMyLirano::EnterFirstModeOrOpenArgument() {
  if (options_.arguments.isEmpty()) {
    ButtonCdHdClick(this);
    return;
  }
  st.TrackPaths.clear();
  st.TrackPaths << options_.arguments.first();
  for (TComboBox* box : {CBfirst, CBsecond, CBthird})
    if (box->currentIndex() == 0) st.ModeSlot = box->Tag;
  ReleaseCdDrive();
  BLockUnlock->show();
  ListBox1->setAcceptsDroppedFiles(true);
  ButtonOpen->Tag = 1;
  ButtonOpenClick();
  ButtonOpen->Tag = 0;
  if (FormHeight() < st.FrameHeight + 382) SetFormHeight(st.FrameHeight + 382);
}

void TFormMyLirano::SetProcessPriority() { cbox_priorityClick(); }

void TFormMyLirano::DisableMissingEncoders() {
  for (int format = 0; format < 6; ++format) {
    const bool present = !platform::process::findProgram(kEncoderPrograms[format], st.AppDir.toStdString()).empty();
    RecFormatItems[format]->setEnabled(present);
  }
  auto fallBack = [this](int& format) {
    if (format >= 0 && format < 6 && !RecFormatItems[format]->isEnabled()) format = 6;
  };
  fallBack(st.RecFormat);
  fallBack(st.RipFormat);
}

void TFormMyLirano::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}

void TFormMyLirano::WMEndSession(bool ending) {
  if (!ending) return;
  st.EndingWindows = true;
  FormClose();
}

void TFormMyLirano::FormClose() {
  if (closed_ || startAborted_) return;
  closed_ = true;
  // 1.
  Timer1->stop();
  Timer2->stop();
  st.Closing = true;
  SetCaption("Closing Lirano ...");
  StopConversion();
  // 2.
  companion_->end();
  // 3.
  if (st.FileStream && BASS_ChannelIsActive(st.FileStream)) BASS_StreamFree(st.FileStream);
  st.FileStream = 0;
  StopCdAndRipStreams();
  StopRecording();
  ShutDownRadio();
  StopMidiPlayer();
  FreeSoundFonts();
  // 4.
  QDir::setCurrent(st.AppDir);
  SaveRadioList();
  // 5.
  SaveSettingsFile();
  // 6. The station buttons are children of the form and go with it.
  // 7.
  ReleaseCdDrive();
  mixerWatcher_.reset();
  RestoreFirstLine();
  BASS_Free();
  BASS_PluginFree(0);
  // 8.
  st.TrackPaths.clear();
  RestoreMixerVolumes();
  // 9.
  if (st.UseIrRc) text_files::writeLinesAtomically(st.AppDir + "IRRCcomm.ini", st.IrCommands);
  // 10.
  UnregisterHotKeys();
  SayGoodBye();
  // 11.
  delete OsdWindow;
  OsdWindow = nullptr;
  // Only a rate the player changed goes back, exactly as it was found.
  if (repeatChanged_ && repeatSaved_) platform::desktop::writeRepeatRate(savedRepeat_);
  qApp->removeEventFilter(this);
}

void TFormMyLirano::BuildOpenDialogFilter() {
  std::vector<std::vector<open_dialog_filter::Format>> pluginFormats;
  const QString folder = st.AppDir + "Plug-ins/";
  const QStringList files = QDir(folder).entryList({"bass*.so"}, QDir::Files, QDir::Unsorted);
  for (const QString& name : files) {
    const HPLUGIN plugin = BASS_PluginLoad((folder + name).toUtf8().constData(), 0);
    if (!plugin) continue;  // not a plug-in (or not ours): skipped without a message
    const BASS_PLUGININFO* info = BASS_PluginGetInfo(plugin);
    std::vector<open_dialog_filter::Format> formats;
    for (DWORD i = 0; info && info->formats && i < info->formatc; ++i) {
      const BASS_PLUGINFORM& form = info->formats[i];
      formats.push_back({QString::fromUtf8(form.name ? form.name : ""), QString::fromUtf8(form.exts ? form.exts : "")});
    }
    pluginFormats.push_back(std::move(formats));
  }
  const open_dialog_filter::Result result = open_dialog_filter::build(pluginFormats);
  st.OpenDialogFilter = result.filter;
  st.AudioExtensions = result.audioExtensions;
}
