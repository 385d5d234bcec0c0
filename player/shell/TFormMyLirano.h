// The player's single main form: every control under its form name, the shared PlayerState, and the
// event handlers of all player parts. The handlers live in the folder of their subsystem:
//   shell/     start-up and shutdown, settings, instance hand-over, modes and panels
//   playback/  opening and playing files, the track list, SoundFonts, the mixer device list
#pragma once

#include <sys/types.h>

#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QList>
#include <QStringList>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/desktop/X11Desktop.h"
#include "platform/mixer/AudioMixer.h"
#include "platform/threads/QueuedCalls.h"
#include "player/companion/CompanionDock.h"
#include "player/sleep/SleepTimer.h"
#include "player/shell/Controls.h"
#include "player/shell/PlayerInfo.h"
#include "player/shell/PlayerState.h"
#include "player/shell/SettingsFile.h"
#include "player/remote/RemoteControl.h"
#include "player/radio/RadioOpener.h"
#include "player/record/RadioRecording.h"

class QMenu;
class QAction;
class QTabWidget;
class QTableWidget;
class QButtonGroup;
class QGroupBox;
class QSystemTrayIcon;
class QLineEdit;
class QKeyEvent;
class QUrl;
class QRadioButton;
class TrackListBox;
class TMyButton;

namespace lirano::cd {
class CdPlayback;
}
namespace platform::instance {
class CopyDataServer;
}
namespace lirano::convert {
class ConversionJob;
}
namespace platform::desktop {
class GlobalHotKeys;
}
namespace platform::session {
class PowerOff;
}


// How the form is started: the program passes its folder and arguments; tests pass a folder of their
// own and switch the single-instance check off (parallel test processes share one program file).
struct StartOptions {
  QString appDir;               // empty: the folder of the running program
  QStringList arguments;        // command-line arguments after the program name
  bool singleInstance = true;   // step 1: hand over to a running instance and end
  QString restartProgram;       // what RestartPlayer starts again (empty: nothing, as in tests)
  QString keyFile;              // where the proxy password's key lives (empty: the user's default)
  pid_t restartAfter = 0;       // a restart: the ending player's process, awaited before step 1
};

class TFormMyLirano : public QMainWindow {
  Q_OBJECT

 public:
  explicit TFormMyLirano(const StartOptions& options = {}, QWidget* parent = nullptr);
  ~TFormMyLirano() override;

  // Start-up ended the process's purpose (another instance took over, or the audio library could not
  // start): the program ends with this code instead of running.
  bool startAborted() const { return startAborted_; }
  int exitCode() const { return exitCode_; }

  PlayerState& state() { return st; }
  const PlayerState& state() const { return st; }

  // ---- start-up and shutdown ----
  void FormCreate();
  void FormClose();
  void WMEndSession(bool ending);
  void BassErrorBox(const QString& text);
  static QString AddDirSeparator(const QString& path);
  void WMCopyData(const QByteArray& data);
  // Sets the keyboard repeat speed (0..31); the rate found at start goes back at close only after this.
  void SetKeyboardSpeed(int speed);
  // Command-line arguments as absolute paths, against the folder the program was started in.
  static QStringList AbsoluteArguments(const QStringList& arguments);

  // ---- reports from other threads ----
  // Any thread: queues a report for the user-interface thread and returns at once.
  void PlayerInfoMessage(int code, qint64 value = 0, const QString& text = QString(), quint64 generation = 0);
  // Any thread: a new generation (a new disc or stream); reports sent under older ones are dropped.
  quint64 NewInfoGeneration() { return ++infoGeneration_; }
  quint64 InfoGeneration() const { return infoGeneration_.load(); }
  // User-interface thread: the report's effect on the window.
  void HandlePlayerInfo(const lirano::shell::PlayerInfo& info);

  // ---- playback of files ----
  bool MyBassPlay(const QString& path, int cueTrack);
  void ButtonOpenClick();
  void ButtonPlayClick();
  void ButtonPauseClick();
  void ButtonStopClick();
  void ListBox1DblClick();
  static QString FormatMinSec(int seconds);
  static QString TimeRuler(int length);
  bool LoadSoundFonts(bool reload);
  void sg_SF2DblClick();
  void sg_SF2ContextPopup(const QPoint& position);
  void ReadID3infoClick();
  void btn_ID3infoCloseClick();
  void FillMixerList();

  // ---- track list ----
  void LoadFolder();
  void DropFiles(const QStringList& paths);
  void BLockUnlockClick();
  void ButtonPrevClick();
  void ButtonNextClick();
  void ListBox1ContextPopup(const QPoint& position);
  void DeletetrackfromlistClick();
  void ListBox1MouseDown();
  void FitFormHeight();
  static bool Qualifies(const QString& fileName, const QString& audioExtensions);

  // ---- CUE sheets ----
  QString LoadCueSheet(const QString& cuePath);
  static QStringList ReadCueLines(const QString& cuePath);
  void LoadCueAsList(const QString& cuePath);
  int CueStart(int track) const;
  int CueTrackCount() const;
  QString CueFile() const;

  // ---- playback display ----
  void Timer1Timer();
  void PB1MouseUp(int x);
  void PB1MouseMove(int x);
  void Label1Click();
  void Label33Click();
  QString StreamInfoText(HSTREAM handle);
  void UpdateLevelMeters(DWORD handle, bool silent);
  static int FallenLevel(int held);
  static int MeterPosition(int held);

  // ---- modes and window ----
  void ButtonCdHdClick(QObject* sender);
  void TrackBar1Change();
  void AudioMixer1ControlChange();
  // The slider position of a linear amplitude 0..65535 on the 1 dB scale (0 for silence).
  static int SliderForVolume(int amplitude);
  void ApplyEq(DWORD handle);
  void RemoveEq(DWORD handle);
  void tbar_EQChange(int band);
  void cbox_enEQClick();
  void Label23ContextPopup();
  void Image1ContextPopup();
  void BordOkClick();
  void BordCloseClick();
  void RestartPlayer();
  bool FormKeyDown(const QKeyEvent& key);
  void FormKeyPress(QChar key);
  std::optional<int> AskStationNumber();
  void WMHotKey(int id);
  void PUM1Popup();
  void PauseClick();
  void PlayClick();
  void StopClick();
  QUrl WebSearchUrl(const QString& text) const;
  void WebSearch(const QString& text);
  void HelpAppClick();
  void WMNCLButtonDblClk();
  void ShowOsd(const QString& text);
  void Timer2Timer();
  void SetCaption(const QString& caption);
  QString Caption() const;
  int FormHeight() const;
  void SetFormHeight(int height);

  // ---- converting files and the record settings panel (player/convert/) ----
  void sb_decodeClick();
  void ConvertListItem(int index);
  bool ConvertWithEncoder(const QString& target, const QString& source, int endSec, int startSec);
  bool ConvertToWave(const QString& target, const QString& source, int endSec, int startSec);
  void ClearRipMarks();
  void RipCdTracks();              // Audio CD mode's branch of sb_decodeClick
  void RipCdTrack(int drive, int track, const QString& target);
  void StopConversion();           // ends a running job (mode switch, close)
  bool ConversionRunning() const;
  QString RecFileName(const QString& ext);
  void BNetRadioRecMouseUp(QObject* sender);
  void RGRecFileFormatClick();
  void BRecDirClick();
  void RecSetOkClick();
  void BRecSetCloseClick();
  TButton* BRecDir = nullptr;
  TButton* RecSetOk = nullptr;
  TButton* BRecSetClose = nullptr;
  TLabel* Label17 = nullptr;  // "Record" beside the radio's record button while a recording runs
  // ---- recording the radio (player/record/) ----
  void CreateRadioRecording();
  void BNetRadioRecClick();
  void StartRecording(const QString& path);
  void ShowRecordButton(bool recording);
  void ReattachEq();
  void EndRadioDump();
  void RadioDumpEnded(quint64 number);                    // report: the download of a dump ended
  void RadioDumpFailed(quint64 number, const QString& why);  // report: a dump's write failed
  void WatchRecording();                                  // the mode timer's look at the encoder
  std::unique_ptr<lirano::record::EncoderRecording> recording_;
  QString RecordDumpPath;
  // ---- Audio CD (player/cd/) ----
  void ReadCdTracks();
  void PlayCdTrack(int drive, int track);
  // The end of a CD track, on the user-interface thread: `ended` is what the stream reported (track in
  // the low 16 bits, drive in the high 16), `channel` the stream that ended.
  void CdTrackEnded(DWORD ended, DWORD channel);
  void CBCDdrivesChange();
  void StartCddbQuery();
  void HttpCRequestDone(int error, const QByteArray& body);

  // ---- sleep timer, power off and the companion (player/sleep/, player/companion/) ----
  void Label29Click();
  void Label29ContextPopup();
  void btn_sleepClick();
  void Button1Click();
  // Asks the system to power off (flags as the classic call: 8 = power off); false when the request
  // could not be sent. A refusal is told to the user when the answer comes.
  bool PowerOffWindows(int flags);
  // The remote's "Shutdown PC" and the sleep timer's end: power off once no rip or conversion runs.
  void ShutdownPC();
  void SearchWithSoniqaClick();
  void WMExitSizeMove();
  lirano::sleep::SleepTimer& sleepTimer() { return sleep_; }
  platform::session::PowerOff& powerOff() { return *powerOff_; }
  lirano::companion::CompanionDock& companion() { return *companion_; }
  QLineEdit* ed_sleep = nullptr;
  TLabel* Label28 = nullptr;
  TButton* btn_sleep = nullptr;
  TCheckBox* cb_powerOff = nullptr;
  TCheckBox* cb_shutdown = nullptr;
  TButton* Button1 = nullptr;

 private:
  void CreateSleepPanel();
  void CreateCompanionDock();
  void SleepEnded();
  lirano::sleep::SleepTimer sleep_;
  platform::session::PowerOff* powerOff_ = nullptr;       // child of the form
  lirano::sleep::WhenIdle* powerOffWhenIdle_ = nullptr;   // child of the form
  std::unique_ptr<lirano::companion::CompanionDock> companion_;

 public:
  // ---- the form's controls, under their form names ----
  QWidget* client = nullptr;
  TCheckBox* CheckBoxFullDir = nullptr;
  TComboBox* CBCDdrives = nullptr;
  TCheckBox* ChBoxRep = nullptr;
  TButton* ButtonOpen = nullptr;
  TButton* BLockUnlock = nullptr;
  TButton* ButtonPrev = nullptr;
  TButton* ButtonPlay = nullptr;
  TButton* ButtonPause = nullptr;
  TButton* ButtonStop = nullptr;
  TButton* ButtonNext = nullptr;
  TButton* sb_decode = nullptr;
  TCheckBox* chb_decodeAll = nullptr;
  TTrackBar* TrackBar1 = nullptr;
  TPanel* p_info = nullptr;
  TLabel* Label29 = nullptr;
  TLabel* Label2 = nullptr;
  TLabel* Label23 = nullptr;
  TLabel* Label1 = nullptr;
  TLabel* Label33 = nullptr;
  TLabel* Image1 = nullptr;
  TLabel* Label3 = nullptr;
  TLabel* Label32 = nullptr;
  TLabel* Label16 = nullptr;
  TLabel* Label34 = nullptr;
  TProgressBar* PBL = nullptr;
  TProgressBar* PBR = nullptr;
  TLabel* LabelL = nullptr;
  TLabel* LabelR = nullptr;
  TLabel* Label12 = nullptr;
  TPanel* Panel2 = nullptr;
  TLabel* Label30 = nullptr;
  TLabel* LabelOp = nullptr;
  TProgressBar* PB1 = nullptr;
  TLabel* Label9 = nullptr;
  TrackListBox* ListBox1 = nullptr;
  QMenu* PM1 = nullptr;
  QAction* Deletetrackfromlist = nullptr;
  QAction* ReadID3info = nullptr;
  TTimer* Timer1 = nullptr;
  TTimer* Timer2 = nullptr;

  // Net Radio mode's panels (filled by the radio parts).
  TPanel* p_SelButtons = nullptr;
  TPanel* p_radio = nullptr;
  TLabel* Label4 = nullptr;
  TLabel* Label5 = nullptr;
  TLabel* Label6 = nullptr;
  TLabel* Label22 = nullptr;
  TButton* BNetRadioRec = nullptr;
  TButton* BnetRadioPause = nullptr;
  TButton* BNetRadioStop = nullptr;

  // ---- Net Radio: station buttons, radio lists and playback (player/radio/) ----
  std::array<TMyButton*, 30> StationButtons{};  // buttons 1..30 at [0..29]
  TButton* btn_LoadRlst = nullptr;
  TButton* btn_SaveRlst = nullptr;
  TLabel* Label27 = nullptr;
  QGroupBox* rg_ProxySet = nullptr;
  std::array<QRadioButton*, 3> ProxySetItems{};
  QLineEdit* Eproxy = nullptr;  // the station's proxy text (radio button settings)
  TCheckBox* ChBoxSetDefaultProxy = nullptr;
  TCheckBox* ChBoxForceRec = nullptr;
  TButton* BnetOk = nullptr;
  TButton* BNetSettingsClose = nullptr;
  TButton* btn_back = nullptr;
  TButton* btn_for = nullptr;
  int EnameTag = 0;  // Ename.Tag: 1 when the panel's fields changed since it was filled
  void NetRadioButtonRClick(int number, const QPoint& mousePos);
  void BnetOkClick();
  void BNetSettingsCloseClick();
  void btn_backClick();
  void btn_forClick();
  void EnameChange();
  void rg_ProxySetClick(int choice);
  void Label22Click();
  void btn_SaveRlstClick();
  void btn_LoadRlstClick();
  void Label4Click();
  void Label4MouseEnter();
  void Label4MouseLeave();
  int ProxyChoice() const;
  void ShowProxyChoice(int choice);
  void CreateRadioSetControls();
  void CreateRadioListButtons();
  void AdoptOpenedRadioStream(quint64 generation);
  void ShutDownRadio();
  void SaveRadioList();
  void ResetRadioPauseButton();
  std::unique_ptr<lirano::radio::RadioOpener> radio_;
  quint16 SilentTicks = 0;
  quint16 ReconnectCount = 0;

  // Floating panels.
  TPanel* p_settings = nullptr;
  QTabWidget* PageControl1 = nullptr;
  TButton* BordOk = nullptr;
  TButton* BordClose = nullptr;
  TComboBox* CBfirst = nullptr;
  TComboBox* CBsecond = nullptr;
  TComboBox* CBthird = nullptr;
  TCheckBox* cbox_en32 = nullptr;
  TCheckBox* cbox_priority = nullptr;
  TCheckBox* cbox_ontop = nullptr;
  TCheckBox* cbox_stray = nullptr;
  TComboBox* cb_audioMixer = nullptr;
  QTableWidget* sg_SF2 = nullptr;
  QLineEdit* edt_proxy = nullptr;  // the CDDB tab's proxy
  QLineEdit* edt_port = nullptr;
  QLineEdit* edt_proxyuser = nullptr;
  QLineEdit* edt_proxypass = nullptr;
  TCheckBox* chb_useCDDB = nullptr;
  TComboBox* cb_CDDBserver = nullptr;
  TCheckBox* cb_useIRRC = nullptr;
  TComboBox* cbox_comPort = nullptr;
  QTableWidget* sg_rcComm = nullptr;

  TPanel* p_EQ = nullptr;
  std::array<TTrackBar*, 7> EqSliders{};  // tbar_80 ... tbar_14000
  std::array<TLabel*, 7> EqLabels{};      // lab_f1 ... lab_f7
  TCheckBox* cbox_enEQ = nullptr;
  TButton* btn_closeEQ = nullptr;

  TPanel* p_sleep = nullptr;
  TPanel* p_recSet = nullptr;
  QLineEdit* ERecDir = nullptr;
  QGroupBox* RGRecFileFormat = nullptr;
  std::array<QRadioButton*, 7> RecFormatItems{};
  TComboBox* cb_bitrate = nullptr;
  TPanel* p_radioSet = nullptr;
  QLineEdit* Ename = nullptr;
  QLineEdit* Eurl = nullptr;
  TPanel* p_ID3info = nullptr;
  std::array<QLineEdit*, 7> TagFields{};  // ed_TrackNr, ed_Title, ed_Artist, ed_Album, ed_Genre, ed_Year, ed_Comments
  TButton* btn_ID3infoClose = nullptr;

  QSystemTrayIcon* TrayIcon1 = nullptr;
  QMenu* PUM1 = nullptr;
  QAction* SearchWithSoniqa = nullptr;
  QLabel* OsdWindow = nullptr;

  // The form's own Tag: the client height while the window is rolled up.
  int Tag = 0;

  // The mixer device the volume slider drives (Settings.ini line 9).
  int MixerId = 0;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Controls (FormLayout.cpp).
  void CreateControls();
  void CreateTopArea();
  void CreateInfoPanel();
  void CreateTrackArea();
  void CreateRadioPanels();
  void CreateSettingsPanel();
  void CreateFloatingPanels();
  void CreateTagPanel();
  void CreateTray();
  void CreateCdControls();
  void ConnectHandlers();

  // Converting and recording controls (player/convert/RecordSettings.cpp).
  void CreateRecordControls();
  void ReportConversion(int format, const QString& target, int outcome, int errorCode, const QString& detail);
  std::shared_ptr<lirano::convert::ConversionJob> conversion_;

  // Start-up steps (StartUp.cpp).
  bool HandOverToRunningInstance();
  void ReadSettingsFile();
  void ApplySettings(const SettingsValues& values);
  SettingsValues CollectSettings() const;
  void SaveSettingsFile();
  void LoadRadioList();
  bool CheckBassVersion();
  bool InitOutputDevice();
  void ConfigureBass();
  void BuildOpenDialogFilter();
  void FillCdDrives();
  void EnterFirstModeOrOpenArgument();
  void SetProcessPriority();
  void RegisterHotKeys();
  void DisableMissingEncoders();
  void OpenIrPort();
  void LoadIrCommands();
  void SaveMixerVolumes();
  void RestoreMixerVolumes();
  void SaveFirstLine();
  void RestoreFirstLine();
  void WatchMixer();
  void WriteMixerVolume(int volume);
  int ShowVolumeLevel();  // the slider's selection and dB text; returns the amplitude it stands for
  bool ReadControlledVolume(platform::mixer::LineVolume& volume) const;
  void StartInstanceServer();
  void CreateStationButtons();
  void ReleaseCdDrive();
  void StopCdAndRipStreams();
  void StopRecording();
  void cbox_priorityClick();
  void cbox_ontopClick();
  void cbox_strayClick();

  // Playback helpers.
  QString TrimmedLine(int index) const;
  void EnableTransport();
  bool ShowOpenDialog(bool multiple, QStringList& files);
  void OpenChosenFile(const QString& fileName);
  void OpenCommonTail();
  void FreeSoundFonts();
  void StopMidiPlayer();
  void EndOfList();
  void EndOfCueFile();
  void FollowCueTrack(int elapsed);
  void AudioFilesTick();
  bool OpenCueSheet(const QString& cuePath);
  void AdvanceToNextFile();
  void StopAtListEnd(int firstLine);
  void ReportPlayFailure();
  void LeaveNetRadio();
  void LayOutMode();

  // Places where the CD, radio and sleep-timer parts take over.
  void OpenCloseCdDoor();
  void LockUnlockCdDoor();
  void PlayCdTrack();
  void PauseCdTrack();
  void StopCdTrack();
  void SeekCdTrack(int percent);
  bool RipRunning() const;
  bool SleepCountdownTick();
  void CdTick();
  void RadioTick();
  void FillIrTab();
  void TakeIrTab();
  void NetRadioButtonClick(int number);
  void BnetRadioPauseClick();
  void BNetRadioStopClick();
  void RemoteHotKey(int id);
  void DockCompanion();
  void ShowOnReceiverDisplay(const QString& text);
  void ReceiverDisplayTick();
  // The receiver's serial port (display and power outlet): open or not, and an asynchronous write of a
  // device command ("#0", "#1", "#c"...) that does nothing while the port is closed.
  bool ReceiverPortOpen() const;
  void SendToReceiver(const QByteArray& command);
  bool EditBoxHasFocus() const;
  bool TakesTyping(const QWidget* widget) const;
  void UnregisterHotKeys();
  void RestoreAndBringToFront();
  void CreateTrayMenu();

  PlayerState st;
  StartOptions options_;
  bool startAborted_ = false;
  int exitCode_ = 0;
  bool closed_ = false;
  QString storedCdDriveText_;  // line 4 as read, kept while the drive list is empty
  int mixerControl_ = 0;       // AudioMixer1.Tag: -1 master, 0 the first line
  platform::mixer::LineVolume savedMaster_;  // the master volume found at start, put back at close
  bool masterSaved_ = false;
  platform::mixer::LineVolume savedFirstLine_;  // the player's own stream as found, put back at close
  bool firstLineSaved_ = false;
  std::unique_ptr<platform::mixer::ChangeWatcher> mixerWatcher_;
  std::atomic<bool> mixerChangePending_{false};
  std::vector<std::pair<int, qint64>> ownVolumeWrites_;  // volumes this player wrote, with their time
  bool followingMixer_ = false;  // the slider moves because the mixer changed
  uint32_t lastFileOffset_ = 0;
  std::unique_ptr<platform::instance::CopyDataServer> instanceServer_;
  std::unique_ptr<platform::desktop::GlobalHotKeys> hotKeys_;
  bool rolledUp_ = false;
  platform::desktop::RepeatRate savedRepeat_;  // the keyboard repeat rate found at start
  bool repeatSaved_ = false;
  bool repeatChanged_ = false;
  const QEvent* lastKeyEvent_ = nullptr;  // the key press last handled, and the control it reached first
  QPointer<QWidget> lastKeyReceiver_;
  QPointer<QWidget> keyReceiver_;         // the control of the key press being handled
  bool starting_ = false;              // FormCreate runs: hand-overs wait in pendingHandOvers_
  QList<QByteArray> pendingHandOvers_;
  std::atomic<quint64> infoGeneration_{1};
  // Reports of the worker threads, run on the UI thread in the order sent.
  platform::threads::QueuedCalls* uiCalls_ = new platform::threads::QueuedCalls(this);
  // ---- Audio CD (player/cd/) ----
  std::unique_ptr<lirano::cd::CdPlayback> cd_;  // the mode's state and its CDDB client
  void CddbIssueRead(const QString& category, const QString& discId);
  void CddbGet(const QString& path, int tag);

  // ---- remote control: receiver, command table, receiver display and power outlet (player/remote) ----
 public:
  lirano::remote::RemoteControl& remote() { return *remote_; }
  void SerialPortNGRLSDEvent(qint64 timeNs);
  void SerialPortNGWriteDone();
  void ExecuteIrCode(const QString& code);
  // `otherPlayer`: the other media player's window for its commands (0: none found).
  void RunIrCommand(int command, platform::desktop::WindowId otherPlayer = 0);
  platform::desktop::WindowId OtherPlayerWindow() const;
  void FillIrCommandGrid();
  void sg_rcCommDblClick();
  void rb_liranoClick();
  void Label32Click();
  static QStringList ListComPorts();
  QRadioButton* rb_lirano = nullptr;
  QRadioButton* rb_mplayer = nullptr;
  QLineEdit* ed_playerClass = nullptr;  // the other media player's window class

 private:
  void CreateRemoteControls(QWidget* page);
  void SetReceiverPower(bool on);
  void SetPowerGlyph(bool on);
  void EnablePowerOffChoice(bool enabled);
  void WriteToReceiver(const QByteArray& bytes, bool startsPage);
  void ReceiverPortLost(const QString& message);
  void StartRemoteKeyboard();
  void KeepReceiverPowerAtClose();
  void SayGoodBye();
  void IrDigit(int digit);
  void PlayListLine(int number);
  void StartStation(int number);
  std::unique_ptr<lirano::remote::RemoteControl> remote_;
};
