/*
 * Keeps the process-wide state behind the API calls: the chosen output, the mixer, the settings,
 * and the tables that map handles to channels, effects, syncs and encoders. One mutex guards these
 * members, and lookups return shared pointers so that callers can work after it is released. Slow
 * work, such as asking the sound server, shutting down sources or stopping encoders, is done
 * outside it. Starting builds the sync dispatcher before the mixer that refers to it, and shutdown
 * destroys them in the reverse order.
 */
#include "platform/audio/engine/Engine.h"

#include <algorithm>

namespace platform::audio {
namespace {

// One code per thread, so a failing call on one thread does not change the error another is about
// to read.
thread_local int lastError = BASS_OK;

constexpr uint32_t kMinOutputRate = 8000;
constexpr uint32_t kMaxOutputRate = 192000;

// Both limits are inclusive, and the initial value is what the constructor stores.
struct ConfigRange {
  DWORD option;
  DWORD initial;
  DWORD min;
  DWORD max;
};
// This table decides which numeric options exist: the constructor fills the settings from it, and
// both setting and reading look an option up here first.
constexpr ConfigRange kConfigOptions[] = {
    {BASS_CONFIG_BUFFER, 500, 10, 5000},       {BASS_CONFIG_UPDATEPERIOD, 10, 0, 100},
    {BASS_CONFIG_NET_TIMEOUT, 5000, 0, 0xffffffffu}, {BASS_CONFIG_NET_BUFFER, 5000, 1000, 600000},
    {BASS_CONFIG_NET_PREBUF, 75, 0, 100},      {BASS_CONFIG_NET_PLAYLIST, 0, 0, 2},
};

const ConfigRange* findOption(DWORD option) {
  for (const ConfigRange& r : kConfigOptions)
    if (r.option == option) return &r;
  return nullptr;
}

}  // namespace

void setError(int code) { lastError = code; }
int lastErrorCode() { return lastError; }

Engine& Engine::instance() {
  static Engine engine;
  return engine;
}

Engine::Engine() {
  for (const ConfigRange& r : kConfigOptions) config_[r.option] = r.initial;
  // These two entries are the pointer options that exist; setConfigPtr changes entries but never
  // adds one.
  configPtr_[BASS_CONFIG_NET_AGENT] = nullptr;
  configPtr_[BASS_CONFIG_NET_PROXY] = nullptr;
}

// Adding a text already there returns the existing entry, so repeated device walks do not grow the
// set. Call it with the engine's lock held, as it takes none.
const char* Engine::intern(const std::string& text) { return names_.insert(text).first->c_str(); }

bool Engine::deviceInfo(DWORD device, BASS_DEVICEINFO& info) {
  // A walk over the devices starts at 0 or 1: look at the server afresh then (without holding the
  // engine's lock, since a slow server may take a moment to answer).
  bool refresh = device == 1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A later device with an empty list also asks the server, so a walk need not begin at 1.
    // Device 0 by itself does not.
    refresh = refresh || (device > 1 && sinks_.empty());
  }
  std::vector<OutputDeviceEntry> fresh;
  if (refresh) fresh = listPulseSinks();
  std::lock_guard<std::mutex> lock(mutex_);
  if (refresh) {
    sinks_ = std::move(fresh);
    sinksListed_ = std::chrono::steady_clock::now();
  }
  if (device == 0) {
    info.name = intern("No sound");
    info.driver = intern("");
    info.flags = BASS_DEVICE_ENABLED | (initialised_ && device_ == 0 ? BASS_DEVICE_INIT : 0);
    return true;
  }
  // Device numbers are one above the list index: with two sinks, 1 and 2 are valid, and 3 returns
  // false, which ends a walk.
  if (device > sinks_.size()) return false;
  const OutputDeviceEntry& sink = sinks_[device - 1];
  info.name = intern(sink.name);
  info.driver = intern(sink.driver);
  info.flags = BASS_DEVICE_ENABLED | (sink.isDefault ? BASS_DEVICE_DEFAULT : 0) |
               (initialised_ && device_ == static_cast<int>(device) ? BASS_DEVICE_INIT : 0);
  return true;
}

int Engine::init(int device, uint32_t rate) {
  // A rate of 0 stands for 44100; other rates must lie from 8000 to 192000.
  if (rate == 0) rate = 44100;
  if (rate < kMinOutputRate || rate > kMaxOutputRate) return BASS_ERROR_ILLPARAM;
  if (device < -1) return BASS_ERROR_DEVICE;
  // A device walk just before (the usual way to choose the device) has the list already: one round
  // trip to the server less at start-up.
  bool listedJustNow = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty list never counts as fresh, so a server that did not answer a moment ago is asked
    // again.
    listedJustNow = !sinks_.empty() && std::chrono::steady_clock::now() - sinksListed_ < std::chrono::seconds(1);
  }
  std::vector<OutputDeviceEntry> fresh;
  if (device != 0 && !listedJustNow) fresh = listPulseSinks();  // before taking the lock: the server may be slow
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked only now because the lock was free while the server was asked, and another thread may
  // have finished starting up.
  if (initialised_) return BASS_ERROR_ALREADY;
  std::unique_ptr<Output> output;
  int chosen = device;
  if (device != 0) {
    if (!listedJustNow) {
      sinks_ = std::move(fresh);
      sinksListed_ = std::chrono::steady_clock::now();
    }
    // Without a marked default the first sink is taken. With three sinks and the second marked,
    // chosen goes from 1 to 2.
    if (device == -1) {
      // The default device; a machine without a sound server plays without sound.
      chosen = sinks_.empty() ? 0 : 1;
      for (size_t i = 0; i < sinks_.size(); ++i)
        if (sinks_[i].isDefault) chosen = static_cast<int>(i + 1);
    } else if (static_cast<size_t>(device) > sinks_.size()) {
      return BASS_ERROR_DEVICE;
    }
  }
  if (chosen == 0) {
    output = makeSilentOutput(rate);
  } else {
    int error = BASS_OK;
    output = makePulseOutput(sinks_[static_cast<size_t>(chosen - 1)].driver, rate, error);
    // No output has been stored yet, so after a failure the engine is still uninitialised and init
    // can be tried again.
    if (!output) return error;
  }
  // The mixer is given a reference to this dispatcher, so it must exist first and outlive the
  // mixer.
  syncs_ = std::make_unique<SyncDispatcher>();
  mixer_ = std::make_unique<Mixer>(std::move(output), rate, *syncs_, config_[BASS_CONFIG_BUFFER]);
  rate_ = rate;
  device_ = chosen;
  initialised_ = true;
  return BASS_OK;
}

int Engine::shutdown() {
  // The members are moved into locals under the lock, so other threads see an uninitialised engine
  // at once, while the slow teardown runs without blocking them.
  std::unique_ptr<Mixer> mixer;
  std::unique_ptr<SyncDispatcher> syncs;
  std::map<DWORD, std::shared_ptr<Channel>> channels;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialised_) return BASS_ERROR_INIT;
    initialised_ = false;
    device_ = -1;
    mixer = std::move(mixer_);
    syncs = std::move(syncs_);
    channels.swap(channels_);
    fxOwners_.clear();
    syncOwners_.clear();
  }
  std::vector<std::shared_ptr<Encoder>> encoders;
  for (auto& [handle, ch] : channels) {
    ch->source().shutdown();
    std::lock_guard<std::mutex> lock(ch->mutex());
    // The mark is set under the channel's lock, so a thread just attaching an encoder sees it and
    // withdraws that encoder instead.
    ch->markFreed();
    for (auto& e : ch->takeEncoders()) encoders.push_back(std::move(e));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Catches encoders that no channel holds any more. One that is also in a channel's list
    // appears twice, which does no harm because a later stop returns the first result.
    for (auto& [handle, e] : encoders_) encoders.push_back(e);
    encoders_.clear();
  }
  for (auto& e : encoders) e->stop();  // outside every lock: it waits for the programs
  // The output thread must end before the dispatcher it may post to is destroyed. The channels
  // live on in their local map until the return.
  mixer.reset();  // joins the output thread
  syncs.reset();
  return BASS_OK;
}

bool Engine::initialised() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return initialised_;
}

int Engine::device() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return device_;
}

uint32_t Engine::outputRate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rate_;
}

double Engine::outputLatency() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Before init and after shutdown there is no mixer, and the latency is 0; heardFrames below
  // follows the same rule.
  return mixer_ ? mixer_->latencySeconds() : 0;
}

uint64_t Engine::heardFrames() {
  std::lock_guard<std::mutex> lock(mutex_);
  return mixer_ ? mixer_->heardFrames() : 0;
}

void Engine::playbackChanged() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Asks the mixer to drop what it mixed ahead, so that a pause, stop or seek is heard without
  // waiting for the buffer to run out.
  if (mixer_) mixer_->requestFlush();
}

DWORD Engine::newHandle() {
  std::lock_guard<std::mutex> lock(mutex_);
  do {
    // The counter may wrap from 0xffffffff to 0, which is skipped because 0 means failure. Handles
    // are unique across all four tables, so an encoder call can take either a channel's or an
    // encoder's handle. The number is not reserved, but the counter has moved on, so the next call
    // gives another.
    ++nextHandle_;
  } while (nextHandle_ == 0 || channels_.count(nextHandle_) || fxOwners_.count(nextHandle_) ||
           syncOwners_.count(nextHandle_) || encoders_.count(nextHandle_));
  return nextHandle_;
}

DWORD Engine::addChannel(std::unique_ptr<PcmSource> source, DWORD flags, std::string filename, HPLUGIN plugin) {
  // newHandle takes the engine's lock itself, so it must be called before the lock below.
  DWORD handle = newHandle();
  auto ch = std::make_shared<Channel>(handle, std::move(source), flags, std::move(filename), plugin);
  std::lock_guard<std::mutex> lock(mutex_);
  // The engine may have been shut down since the source was opened. The channel and its source are
  // then destroyed on return, and 0 tells the caller so.
  if (!initialised_) return 0;
  channels_[handle] = std::move(ch);
  return handle;
}

std::shared_ptr<Channel> Engine::channel(DWORD handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = channels_.find(handle);
  return it == channels_.end() ? nullptr : it->second;
}

bool Engine::freeChannel(DWORD handle) {
  std::shared_ptr<Channel> ch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = channels_.find(handle);
    if (it == channels_.end()) return false;
    ch = it->second;
    // Leaving the table first makes new lookups fail, while threads already holding the channel
    // can finish with it.
    channels_.erase(it);
    for (auto i = fxOwners_.begin(); i != fxOwners_.end();) i = i->second == handle ? fxOwners_.erase(i) : std::next(i);
    for (auto i = syncOwners_.begin(); i != syncOwners_.end();)
      i = i->second == handle ? syncOwners_.erase(i) : std::next(i);
    // The mixer and the dispatcher drop the channel in the same locked step as its effects and
    // syncs, so none of them keeps the handle after it is gone from the tables.
    if (mixer_) mixer_->detach(handle);
    if (syncs_) syncs_->forgetChannel(handle);
  }
  ch->source().shutdown();  // outside every lock: a download thread may be reporting to the engine
  std::vector<std::shared_ptr<Encoder>> encoders;
  {
    std::lock_guard<std::mutex> lock(ch->mutex());
    ch->markFreed();
    encoders = ch->takeEncoders();
  }
  // Encoders freed with the channel finish now; the others keep their output open until they are
  // stopped by their own handle (no more data reaches them).
  std::erase_if(encoders, [](const std::shared_ptr<Encoder>& e) { return !e->autoFree(); });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& e : encoders) encoders_.erase(e->handle());
  }
  // Stopping waits for the encoder's writer thread and perhaps its program, so no lock is held
  // here.
  for (const auto& e : encoders) e->stop();
  return true;
}

void Engine::registerEncoder(const std::shared_ptr<Encoder>& encoder) {
  std::lock_guard<std::mutex> lock(mutex_);
  encoders_[encoder->handle()] = encoder;
}

std::vector<std::shared_ptr<Encoder>> Engine::encodersFor(DWORD handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::shared_ptr<Encoder>> found;
  // Matches an encoder's own handle or its channel's, so the result is one encoder, a channel's
  // encoders, or empty.
  for (const auto& [h, e] : encoders_)
    if (h == handle || e->channel() == handle) found.push_back(e);
  return found;
}

std::vector<std::shared_ptr<Encoder>> Engine::takeEncoders(DWORD handle) {
  std::vector<std::shared_ptr<Encoder>> found;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto i = encoders_.begin(); i != encoders_.end();) {
      if (i->first == handle || i->second->channel() == handle) {
        found.push_back(i->second);
        i = encoders_.erase(i);
      } else {
        ++i;
      }
    }
  }
  // A second pass after the lock is released, because channel() takes it again. Each encoder is
  // also removed from its channel so that no more data is fed to it; a channel already freed is
  // skipped.
  for (const auto& e : found)
    if (auto ch = channel(e->channel())) {
      std::lock_guard<std::mutex> lock(ch->mutex());
      ch->removeEncoder(e.get());
    }
  return found;
}

void Engine::fireSyncs(DWORD handle, DWORD type) {
  auto ch = channel(handle);
  if (!ch) return;
  std::vector<DueSync> due;
  {
    std::lock_guard<std::mutex> lock(ch->mutex());
    if (ch->isFreed()) return;
    // Due syncs are copied out under the channel's lock and called without it, so a callback may
    // use the channel again.
    ch->collectSyncs(type, due);
  }
  std::vector<DueSync> later;
  for (const DueSync& s : due) {
    // Mixtime syncs run at once on the thread that reports the event; the others go to the
    // dispatcher in one batch. After a shutdown there is no dispatcher, and they are dropped.
    if (s.mixtime) s.proc(s.sync, s.channel, s.data, s.user);
    else later.push_back(s);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (syncs_) syncs_->post(later);
}

void Engine::startPlaying(const std::shared_ptr<Channel>& channel) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (mixer_) mixer_->attach(channel);
}

void Engine::runInline(const std::vector<DueSync>& due) {
  // Mixtime and ordinary syncs alike run on the calling thread, in list order. Call it without a
  // channel's lock.
  for (const DueSync& s : due) s.proc(s.sync, s.channel, s.data, s.user);
}

void Engine::registerFx(HFX fx, DWORD channel) {
  std::lock_guard<std::mutex> lock(mutex_);
  fxOwners_[fx] = channel;
}

void Engine::registerSync(HSYNC sync, DWORD channel) {
  std::lock_guard<std::mutex> lock(mutex_);
  syncOwners_[sync] = channel;
}

DWORD Engine::fxOwner(HFX fx) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = fxOwners_.find(fx);
  // 0 is never given out as a handle, so it can stand for no owner.
  return it == fxOwners_.end() ? 0 : it->second;
}

DWORD Engine::syncOwner(HSYNC sync) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = syncOwners_.find(sync);
  return it == syncOwners_.end() ? 0 : it->second;
}

void Engine::forgetFx(HFX fx) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Erasing an unknown handle does nothing, so this may follow a freeChannel that already cleared
  // the entry.
  fxOwners_.erase(fx);
}

void Engine::forgetSync(HSYNC sync) {
  std::lock_guard<std::mutex> lock(mutex_);
  syncOwners_.erase(sync);
}

bool Engine::setConfig(DWORD option, DWORD value) {
  const ConfigRange* r = findOption(option);
  if (!r) return fail(BASS_ERROR_ILLTYPE, false);
  // An out-of-range value is refused, not clamped: a buffer of 5 ms fails, as the range is 10 to
  // 5000, and the old value stays.
  if (value < r->min || value > r->max) return fail(BASS_ERROR_ILLPARAM, false);
  std::lock_guard<std::mutex> lock(mutex_);
  config_[option] = value;
  // The playback buffer: how far the mixer may run ahead of what is heard.
  if (option == BASS_CONFIG_BUFFER && mixer_) mixer_->setBufferMs(value);
  return succeed();
}

bool Engine::getConfig(DWORD option, DWORD& value) const {
  if (!findOption(option)) return fail(BASS_ERROR_ILLTYPE, false);
  std::lock_guard<std::mutex> lock(mutex_);
  // Cannot throw, because the constructor stored a value for each option in the table.
  value = config_.at(option);
  return succeed();
}

bool Engine::setConfigPtr(DWORD option, const void* value) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = configPtr_.find(option);
  if (it == configPtr_.end()) return fail(BASS_ERROR_ILLTYPE, false);
  // Only the pointer is stored, not what it points to, so the caller must keep that alive while
  // the setting is in use. Null is accepted and is also the initial value.
  it->second = value;
  return succeed();
}

bool Engine::getConfigPtr(DWORD option, const void*& value) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = configPtr_.find(option);
  if (it == configPtr_.end()) return fail(BASS_ERROR_ILLTYPE, false);
  value = it->second;
  return succeed();
}

}  // namespace platform::audio
