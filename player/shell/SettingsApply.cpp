// Settings.ini into the controls and the state at start, and back out at close; the General tab's
// switches whose click handlers start-up runs as a user click would.
#include <sys/resource.h>

#include <QSignalBlocker>
#include <QSystemTrayIcon>
#include <QTableWidget>

#include "player/shell/MyUtils.h"
#include "player/shell/TFormMyLirano.h"

namespace {

void setModeBoxes(const std::array<TComboBox*, 3>& boxes, int code) {
  boxes[0]->setCurrentIndex(code / 100 % 10);
  boxes[1]->setCurrentIndex(code / 10 % 10);
  boxes[2]->setCurrentIndex(code % 10);
}

}  // namespace

void TFormMyLirano::ApplySettings(const SettingsValues& v) {
  // Line 9 first: the volume lines below act on that mixer device.
  MixerId = v.mixerId;
  if (MixerId < cb_audioMixer->count()) cb_audioMixer->setCurrentIndex(MixerId);
  SaveMixerVolumes();
  st.RecordDir = v.recordDir;
  // Without a stored volume the slider starts where the mixer stands, so a first start changes nothing;
  // a device without a readable master starts at full scale (the player's own stream then carries it).
  if (v.volume || mixerControl_ != -1) {
    const int volume = v.volume.value_or(60);
    TrackBar1->setValue(volume);
    if (volume == 0) TrackBar1Change();  // the slider does not move, so its handler must be run by hand
  } else {
    // The slider shows where the master stands and writes nothing: a first start changes no volume.
    const QSignalBlocker quiet(TrackBar1);
    TrackBar1->setValue(SliderForVolume((savedMaster_.left + savedMaster_.right) / 2));
    ShowVolumeLevel();
  }
  st.RadioListPath = v.radioListPath;
  storedCdDriveText_ = v.cdDriveText;
  CheckBoxFullDir->setChecked(v.playFullDir);
  ChBoxRep->setChecked(v.repeat);
  st.RecFormat = v.recFormat;
  st.RecBitrate = v.recBitrate;
  st.SoundFontList = v.soundFontList;
  setModeBoxes({CBfirst, CBsecond, CBthird}, v.modeOrder);
  p_settings->Tag = v.modeOrder;
  cbox_enEQ->setChecked(v.enableEq);
  cbox_en32->setChecked(v.sampleFloat);
  cbox_priority->setChecked(v.highPriority);
  cbox_priorityClick();
  cbox_ontop->setChecked(v.alwaysOnTop);
  cbox_ontopClick();
  cbox_stray->setChecked(v.minToTray);
  cbox_strayClick();
  Label23->setStyleSheet(v.enableEq ? "color: red;" : "color: grey;");
  for (int band = 0; band < 7; ++band) {
    EqSliders[band]->setValue(v.eqPositions[band]);
    EqLabels[band]->setCaption(QString::number(15 - v.eqPositions[band]));
  }
  st.RipDir = v.ripDir;
  st.RipFormat = v.ripFormat;
  st.RipBitrate = v.ripBitrate;
  st.ProxyHost = v.proxyHost;
  st.ProxyPort = v.proxyPort;
  st.ProxyUser = v.proxyUser;
  st.ProxyPassword = v.proxyPassword;
  st.ProxyPasswordLocked = v.proxyPasswordLocked;
  st.UseCddb = v.useCddb;
  st.CddbServer = v.cddbServer;
  st.UseIrRc = v.useIrRc;
  st.IrComPort = v.irComPort;
  st.PowerState = v.powerState;
  remote_->otherPlayerClass = v.irPlayerClass;
}

SettingsValues TFormMyLirano::CollectSettings() const {
  SettingsValues v;
  v.recordDir = st.RecordDir;
  v.volume = TrackBar1->value();
  v.radioListPath = st.RadioListPath;
  // The "No CD drives found" line (data -1) is no drive: the saved choice is kept for a later start.
  v.cdDriveText = CBCDdrives->count() > 0 && CBCDdrives->currentData().toInt() >= 0 ? CBCDdrives->currentText() : storedCdDriveText_;
  v.playFullDir = CheckBoxFullDir->isChecked();
  v.repeat = ChBoxRep->isChecked();
  v.recFormat = st.RecFormat;
  v.recBitrate = st.RecBitrate;
  v.soundFontList = st.SoundFontList;
  v.mixerId = MixerId;
  v.modeOrder = p_settings->Tag;
  v.enableEq = cbox_enEQ->isChecked();
  v.sampleFloat = cbox_en32->isChecked();
  v.highPriority = cbox_priority->isChecked();
  v.alwaysOnTop = cbox_ontop->isChecked();
  v.minToTray = cbox_stray->isChecked();
  for (int band = 0; band < 7; ++band) v.eqPositions[band] = EqSliders[band]->value();
  v.ripDir = st.RipDir;
  v.ripFormat = st.RipFormat;
  v.ripBitrate = st.RipBitrate;
  v.proxyHost = st.ProxyHost;
  v.proxyPort = st.ProxyPort;
  v.proxyUser = st.ProxyUser;
  v.proxyPassword = st.ProxyPassword;
  v.proxyPasswordLocked = st.ProxyPasswordLocked;
  v.useCddb = st.UseCddb;
  v.cddbServer = st.CddbServer;
  v.useIrRc = st.UseIrRc;
  v.irComPort = st.IrComPort;
  v.powerState = st.PowerState;
  v.irPlayerClass = remote_->otherPlayerClass;
  return v;
}

void TFormMyLirano::cbox_priorityClick() {
  // High, else above normal. Raising the priority needs a privilege that a user session rarely has;
  // the refusal is harmless and left silent, as a refused priority change always was.
  setpriority(PRIO_PROCESS, 0, cbox_priority->isChecked() ? -10 : -5);
}

void TFormMyLirano::cbox_ontopClick() {
  const QRect where = geometry();
  const bool wasVisible = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, cbox_ontop->isChecked());
  setGeometry(where);
  if (wasVisible) show();
}

void TFormMyLirano::cbox_strayClick() {
  TrayIcon1->setVisible(cbox_stray->isChecked() && QSystemTrayIcon::isSystemTrayAvailable());
}

void TFormMyLirano::SaveMixerVolumes() {
  masterSaved_ = platform::mixer::readMaster(MixerId, savedMaster_);
  // The slider drives the master volume when the device has one; the player's own stream otherwise.
  mixerControl_ = masterSaved_ && !savedMaster_.volumeDisabled ? -1 : 0;
}

// The first line is the player's own output stream, which exists once the output device is open: it is
// saved then and, when the slider drives the master, set to 52000.
void TFormMyLirano::SaveFirstLine() {
  firstLineSaved_ = platform::mixer::readOwnStream(savedFirstLine_);
  if (mixerControl_ == -1) {
    platform::mixer::writeOwnStream(52000, 52000, false);
  } else {
    TrackBar1Change();  // the slider's volume reaches the stream that now exists
  }
}

// The stream's volume goes back while the stream still exists (before the output closes), so that the
// sound server remembers it for the next start; the master follows after the output closed.
void TFormMyLirano::RestoreFirstLine() {
  if (firstLineSaved_)
    platform::mixer::writeOwnStream(savedFirstLine_.left, savedFirstLine_.right, savedFirstLine_.mute);
}

void TFormMyLirano::RestoreMixerVolumes() {
  if (masterSaved_) platform::mixer::writeMaster(MixerId, savedMaster_.left, savedMaster_.right, savedMaster_.mute);
}
