// A MIDI file rendered by FluidSynth into stereo float frames.
#pragma once

#include "platform/audio/decode/PcmSource.h"
#include "platform/audio/midi/SmfInfo.h"

#include <memory>
#include <string>
#include <vector>

typedef struct _fluid_hashtable_t fluid_settings_t;
typedef struct _fluid_synth_t fluid_synth_t;
typedef struct _fluid_player_t fluid_player_t;

namespace platform::audio {

class MidiSource final : public PcmSource {
 public:
  // fonts: SoundFont paths in priority order (first wins). BASS_OK or an error code.
  static int create(SmfInfo smf, uint32_t rate, bool effects, const std::vector<std::string>& fonts,
                    std::unique_ptr<MidiSource>& out);
  ~MidiSource() override;

  const PcmInfo& info() const override { return info_; }
  int64_t read(float* out, int64_t frames) override;
  bool seek(uint64_t frame) override;

  // Replaces the font set while the stream lives (the next rendered block uses it).
  bool setFonts(const std::vector<std::string>& fonts);
  const std::vector<std::string>& fonts() const { return fonts_; }

 private:
  MidiSource() = default;
  bool startPlayer();

  SmfInfo smf_;
  PcmInfo info_;
  fluid_settings_t* settings_ = nullptr;
  fluid_synth_t* synth_ = nullptr;
  fluid_player_t* player_ = nullptr;
  std::vector<int> fontIds_;
  std::vector<std::string> fonts_;
  uint64_t position_ = 0;
};

// The system's General MIDI SoundFont, or empty.
std::string systemSoundFont();

}  // namespace platform::audio
