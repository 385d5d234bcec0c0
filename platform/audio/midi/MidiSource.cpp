#include "platform/audio/midi/MidiSource.h"

#include "platform/audio/bass.h"

#include <fluidsynth.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

namespace platform::audio {
namespace {

void quietLog(int, const char*, void*) {}

void silenceFluidSynthOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level) fluid_set_log_function(level, quietLog, nullptr);
  });
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string systemSoundFont() {
  if (const char* env = std::getenv("LIRANO_GM_SOUNDFONT"); env && isRegularFile(env)) return env;
  for (const char* candidate : {"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2",
                                "/usr/share/sounds/sf2/TimGM6mb.sf2"})
    if (isRegularFile(candidate)) return candidate;
  return {};
}

int MidiSource::create(SmfInfo smf, uint32_t rate, bool effects, const std::vector<std::string>& fonts,
                       std::unique_ptr<MidiSource>& out) {
  silenceFluidSynthOnce();
  std::unique_ptr<MidiSource> s(new MidiSource());
  s->smf_ = std::move(smf);
  s->info_.rate = rate;
  s->info_.chans = 2;
  s->info_.origres = 0;
  s->info_.ctype = BASS_CTYPE_STREAM_MIDI;
  s->info_.lengthFrames = static_cast<int64_t>(std::llround(s->smf_.durationSeconds * rate));
  s->settings_ = new_fluid_settings();
  if (!s->settings_) return BASS_ERROR_MEM;
  fluid_settings_setnum(s->settings_, "synth.sample-rate", rate);
  fluid_settings_setint(s->settings_, "synth.reverb.active", effects ? 1 : 0);
  fluid_settings_setint(s->settings_, "synth.chorus.active", effects ? 1 : 0);
  fluid_settings_setint(s->settings_, "synth.threadsafe-api", 0);  // the channel's lock serialises every call
  fluid_settings_setint(s->settings_, "synth.cpu-cores", 1);
  fluid_settings_setstr(s->settings_, "player.timing-source", "sample");  // the player follows what we render
  s->synth_ = new_fluid_synth(s->settings_);
  if (!s->synth_) return BASS_ERROR_MEM;
  if (!s->setFonts(fonts)) return BASS_ERROR_FILEFORM;
  if (!s->startPlayer()) return BASS_ERROR_FILEFORM;
  out = std::move(s);
  return BASS_OK;
}

MidiSource::~MidiSource() {
  if (player_) {
    fluid_player_stop(player_);
    delete_fluid_player(player_);
  }
  if (synth_) delete_fluid_synth(synth_);
  if (settings_) delete_fluid_settings(settings_);
}

bool MidiSource::startPlayer() {
  if (player_) {
    fluid_player_stop(player_);
    delete_fluid_player(player_);
  }
  player_ = new_fluid_player(synth_);
  if (!player_) return false;
  if (fluid_player_add_mem(player_, smf_.smf.data(), smf_.smf.size()) != FLUID_OK) return false;
  return fluid_player_play(player_) == FLUID_OK;
}

bool MidiSource::setFonts(const std::vector<std::string>& fonts) {
  std::vector<std::string> effective = fonts;
  if (effective.empty()) {
    // A stream without fonts of its own sounds through the system's General MIDI font.
    std::string fallback = systemSoundFont();
    if (!fallback.empty()) effective.push_back(fallback);
  }
  // FluidSynth searches the most recently loaded font first: load the list backwards so the first
  // wins. The old set goes only once the new one has loaded, so a failed change keeps the sound.
  std::vector<int> loaded;
  for (auto it = effective.rbegin(); it != effective.rend(); ++it) {
    int id = fluid_synth_sfload(synth_, it->c_str(), 0);
    if (id == FLUID_FAILED) {
      for (int undo : loaded) fluid_synth_sfunload(synth_, undo, 0);
      return false;
    }
    loaded.push_back(id);
  }
  for (int id : fontIds_) fluid_synth_sfunload(synth_, id, 0);
  fontIds_ = std::move(loaded);
  fluid_synth_program_reset(synth_);  // channels pick their presets from the new fonts
  fonts_ = fonts;
  return true;
}

int64_t MidiSource::read(float* out, int64_t frames) {
  int64_t left = info_.lengthFrames - static_cast<int64_t>(position_);
  int64_t n = std::min(frames, std::max<int64_t>(left, 0));
  int64_t done = 0;
  while (done < n) {
    int chunk = static_cast<int>(std::min<int64_t>(n - done, 4096));
    float* p = out + done * 2;
    if (fluid_synth_write_float(synth_, chunk, p, 0, 2, p, 1, 2) != FLUID_OK) break;
    done += chunk;
  }
  position_ += static_cast<uint64_t>(done);
  return done;
}

bool MidiSource::seek(uint64_t frame) {
  if (frame > static_cast<uint64_t>(info_.lengthFrames)) return false;
  // Start the player afresh (it may have finished) and move it to the tick of that moment.
  fluid_synth_system_reset(synth_);
  if (!startPlayer()) return false;
  uint64_t tick = smf_.tickAt(static_cast<double>(frame) / info_.rate);
  if (tick > 0) {
    // The player reads its song on its first block and refuses seeks before that: render one
    // block (discarded) so the song is loaded, then move; the move happens on the next block.
    float primer[64 * 2];
    fluid_synth_write_float(synth_, 64, primer, 0, 2, primer, 1, 2);
    if (fluid_player_seek(player_, static_cast<int>(std::min<uint64_t>(tick, INT32_MAX))) != FLUID_OK) return false;
    fluid_synth_all_sounds_off(synth_, -1);
  }
  position_ = frame;
  return true;
}

}  // namespace platform::audio
