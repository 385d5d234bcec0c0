// The engine behind the C API: initialisation, the handle tables and the output.
#pragma once

#include "platform/audio/bass.h"
#include "platform/audio/decode/PcmSource.h"
#include "platform/audio/engine/Channel.h"
#include "platform/audio/engine/Devices.h"
#include "platform/audio/engine/Mixer.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace platform::audio {

// The calling thread's last error code (BASS_ErrorGetCode).
void setError(int code);
int lastErrorCode();
inline bool succeed() {
  setError(BASS_OK);
  return true;
}
template <typename T>
T fail(int code, T value) {
  setError(code);
  return value;
}

class Engine {
 public:
  static Engine& instance();

  int init(int device, uint32_t rate);  // BASS_OK or an error code
  int shutdown();
  bool initialised() const;
  int device() const;
  uint32_t outputRate() const;          // the rate given to BASS_Init (44100 before it)
  double outputLatency();
  // Output frames heard so far (0 before BASS_Init): the clock of playing channels' positions.
  uint64_t heardFrames();
  // A channel started, paused, stopped, moved or went away: the output drops what it holds unheard.
  void playbackChanged();

  // Devices: 0 = no sound, 1.. = sinks. Names stay valid for the life of the process.
  bool deviceInfo(DWORD device, BASS_DEVICEINFO& info);

  // Channels
  DWORD addChannel(std::unique_ptr<PcmSource> source, DWORD flags, std::string filename, HPLUGIN plugin);
  std::shared_ptr<Channel> channel(DWORD handle) const;
  bool freeChannel(DWORD handle);
  void startPlaying(const std::shared_ptr<Channel>& channel);
  // Runs callbacks that fell due in a caller's thread (decode-only channels), after every lock is released.
  static void runInline(const std::vector<DueSync>& due);

  // Runs the callbacks of one type (metadata changes) set on a channel, on the callback thread.
  void fireSyncs(DWORD handle, DWORD type);

  // Effects and callbacks belong to a channel
  DWORD newHandle();
  void registerFx(HFX fx, DWORD channel);
  void registerSync(HSYNC sync, DWORD channel);
  DWORD fxOwner(HFX fx) const;
  DWORD syncOwner(HSYNC sync) const;
  void forgetFx(HFX fx);
  void forgetSync(HSYNC sync);

  // Encoders: by their own handle; Stop and IsActive also take the channel's handle.
  void registerEncoder(const std::shared_ptr<Encoder>& encoder);
  std::vector<std::shared_ptr<Encoder>> encodersFor(DWORD handle) const;
  // Takes the encoders of `handle` out of the tables (and off their channels) to be stopped.
  std::vector<std::shared_ptr<Encoder>> takeEncoders(DWORD handle);

  // Configuration
  bool setConfig(DWORD option, DWORD value);
  bool getConfig(DWORD option, DWORD& value) const;
  bool setConfigPtr(DWORD option, const void* value);
  bool getConfigPtr(DWORD option, const void*& value) const;

 private:
  Engine();
  const char* intern(const std::string& text);

  mutable std::mutex mutex_;
  bool initialised_ = false;
  int device_ = -1;
  uint32_t rate_ = 44100;
  std::unique_ptr<SyncDispatcher> syncs_;
  std::unique_ptr<Mixer> mixer_;
  DWORD nextHandle_ = 0;
  std::map<DWORD, std::shared_ptr<Channel>> channels_;
  std::map<HFX, DWORD> fxOwners_;
  std::map<HSYNC, DWORD> syncOwners_;
  std::map<HENCODE, std::shared_ptr<Encoder>> encoders_;
  std::map<DWORD, DWORD> config_;
  std::map<DWORD, const void*> configPtr_;
  std::vector<OutputDeviceEntry> sinks_;
  std::chrono::steady_clock::time_point sinksListed_{};  // when sinks_ came from the server
  std::set<std::string> names_;
};

}  // namespace platform::audio
