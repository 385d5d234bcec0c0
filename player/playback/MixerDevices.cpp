// The mixer device list of the settings panel's Audio tab, and the volume slider on the mixer.
#include <cmath>

#include "platform/audio/bass.h"
#include "platform/mixer/AudioMixer.h"
#include "player/shell/TFormMyLirano.h"

void TFormMyLirano::FillMixerList() {
  const QString selected = cb_audioMixer->currentText();
  cb_audioMixer->clear();
  for (const std::string& name : platform::mixer::deviceNames()) cb_audioMixer->addItem(QString::fromStdString(name));
  cb_audioMixer->setCurrentIndex(selected.isEmpty() ? -1 : cb_audioMixer->findText(selected));
}

void TFormMyLirano::TrackBar1Change() {
  if (st.Closing) return;
  const int position = TrackBar1->value();
  int volume = static_cast<int>(std::trunc(65535.0 * std::exp(-(60 - position) / 8.685)));
  TrackBar1->setSelEnd(position);
  if (position > 0) {
    Label16->setCaption(QString::asprintf("%2.0f dB", 20 * std::log10(volume / 65535.0)));
  } else {
    Label16->setCaption("-70 dB");
    volume = 0;
  }
  if (mixerControl_ == -1) platform::mixer::writeMaster(MixerId, volume, volume, false);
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
