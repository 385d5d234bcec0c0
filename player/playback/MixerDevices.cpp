// The mixer device list of the settings panel's Audio tab, and the volume slider on the mixer: one
// slider step is 1 dB of the controlled line's linear amplitude, so every position maps onto itself.
#include <QDateTime>

#include <cmath>

#include "platform/audio/bass.h"
#include "platform/mixer/AudioMixer.h"
#include "player/shell/TFormMyLirano.h"

namespace {

// How long a volume this player wrote is taken for its own when the server reports it back.
constexpr qint64 kOwnWriteMs = 2000;

}  // namespace

int TFormMyLirano::SliderForVolume(int amplitude) {
  if (amplitude <= 0) return 0;
  return std::clamp(static_cast<int>(std::trunc(20 * std::log10(amplitude / 65535.0))) + 60, 0, 60);
}

int TFormMyLirano::ShowVolumeLevel() {
  const int position = TrackBar1->value();
  const int volume = position > 0 ? static_cast<int>(std::trunc(65535.0 * std::exp(-(60 - position) / 8.685))) : 0;
  TrackBar1->setSelEnd(position);
  Label16->setCaption(position > 0 ? QString::asprintf("%2.0f dB", 20 * std::log10(volume / 65535.0)) : "-70 dB");
  return volume;
}

void TFormMyLirano::WriteMixerVolume(int volume) {
  bool changed = true;
  const bool written = mixerControl_ == -1 ? platform::mixer::writeMaster(MixerId, volume, volume, false, &changed)
                                           : platform::mixer::writeOwnStream(volume, volume, false, &changed);
  // Following the mixer writes back what it read (quantised): that is no change of the player's own.
  // A write that changes nothing, or one made before the watcher listens (at start-up), brings no
  // report back; remembering it would swallow another program's setting of that same volume in the
  // next seconds.
  const bool reported = changed && mixerWatcher_ && mixerWatcher_->watching();
  if (written && reported && !followingMixer_) ownVolumeWrites_.push_back({volume, QDateTime::currentMSecsSinceEpoch()});
}

bool TFormMyLirano::ReadControlledVolume(platform::mixer::LineVolume& volume) const {
  return mixerControl_ == -1 ? platform::mixer::readMaster(MixerId, volume) : platform::mixer::readOwnStream(volume);
}

void TFormMyLirano::AudioMixer1ControlChange() {
  platform::mixer::LineVolume volume;
  if (st.Closing || !ReadControlledVolume(volume)) return;
  const int a = (volume.left + volume.right) / 2;
  // A report of a volume this player just wrote is its own change coming back, not another program's:
  // taking it would pull the slider back while the user is still moving it.
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  std::erase_if(ownVolumeWrites_, [now](const auto& write) { return now - write.second > kOwnWriteMs; });
  // Reports come in the order of the writes: the one reported and every earlier one are done with.
  const auto own = std::find_if(ownVolumeWrites_.begin(), ownVolumeWrites_.end(),
                                [a](const auto& write) { return std::abs(write.first - a) <= 1; });
  if (own != ownVolumeWrites_.end()) {
    ownVolumeWrites_.erase(ownVolumeWrites_.begin(), own + 1);
    return;
  }
  followingMixer_ = true;
  TrackBar1->setValue(SliderForVolume(a));
  followingMixer_ = false;
  Label16->setCaption(a <= 0 ? QString("-70 dB") : QString::asprintf("%2.0f dB", 20 * std::log10(a / 65535.0)));
}

void TFormMyLirano::WatchMixer() {
  mixerWatcher_ = std::make_unique<platform::mixer::ChangeWatcher>([this] {
    // Many reports can arrive for one change; one pending look on the UI thread is enough.
    if (mixerChangePending_.exchange(true)) return;
    uiCalls_->post([this] {
      mixerChangePending_ = false;
      AudioMixer1ControlChange();
    });
  });
}

void TFormMyLirano::FillMixerList() {
  const QString selected = cb_audioMixer->currentText();
  cb_audioMixer->clear();
  for (const std::string& name : platform::mixer::deviceNames()) cb_audioMixer->addItem(QString::fromStdString(name));
  cb_audioMixer->setCurrentIndex(selected.isEmpty() ? -1 : cb_audioMixer->findText(selected));
}

void TFormMyLirano::TrackBar1Change() {
  if (st.Closing) return;
  const int volume = ShowVolumeLevel();
  WriteMixerVolume(volume);
  const QString level = "<Volume level = " + Label16->caption() + ">";
  ShowOsd(QString::asprintf("%-32s", ((st.Recording ? "<Record>" : "") + level).toUtf8().constData()) + st.ShownCaption);
}

void TFormMyLirano::ApplyEq(DWORD handle) {
  if (!handle) return;
  BASS_CHANNELINFO info{};
  if (!BASS_ChannelGetInfo(handle, &info) || (info.flags & BASS_SAMPLE_8BITS)) return;
  static constexpr float kCentres[7] = {80, 190, 440, 1000, 2400, 5600, 14000};
  for (int band = 0; band < 7; ++band) {
    st.EqFx[band] = BASS_ChannelSetFX(handle, BASS_FX_DX8_PARAMEQ, 1);
    st.EqParams = {kCentres[band], 18.0f, 0.0f};
    BASS_FXSetParameters(st.EqFx[band], &st.EqParams);
  }
  for (int band = 0; band < 7; ++band) tbar_EQChange(band + 1);
}

void TFormMyLirano::RemoveEq(DWORD handle) {
  if (!handle) return;
  for (HFX& fx : st.EqFx) {
    if (fx) BASS_ChannelRemoveFX(handle, fx);
    fx = 0;
  }
}

void TFormMyLirano::tbar_EQChange(int band) {
  if (band < 1 || band > 7) return;
  const int gain = 15 - EqSliders[band - 1]->value();
  const HSTREAM cdStream = st.CdStreams[static_cast<size_t>(std::clamp(st.CdDrive, 0, 9))];
  const bool anyStream = st.RadioStream || st.FileStream || cdStream;
  const HFX fx = st.EqFx[band - 1];
  if (anyStream && cbox_enEQ->isChecked() && fx) {
    BASS_FXGetParameters(fx, &st.EqParams);
    st.EqParams.fGain = static_cast<float>(gain);
    BASS_FXSetParameters(fx, &st.EqParams);
  }
  EqLabels[band - 1]->setCaption(QString::number(gain));
}
