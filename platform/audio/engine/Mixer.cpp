#include "platform/audio/engine/Mixer.h"

#include <algorithm>

namespace platform::audio {

// ---- callbacks ---------------------------------------------------------------------------------

SyncDispatcher::SyncDispatcher() : thread_([this] { run(); }) {}

SyncDispatcher::~SyncDispatcher() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  cv_.notify_all();
  // BASS_Free called from inside a callback: the thread cannot wait for itself.
  if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
  else thread_.join();
}

void SyncDispatcher::post(const std::vector<DueSync>& due) {
  if (due.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.insert(queue_.end(), due.begin(), due.end());
  }
  cv_.notify_one();
}

void SyncDispatcher::forgetChannel(DWORD channel) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [channel](const DueSync& s) { return s.channel == channel; }),
               queue_.end());
}

void SyncDispatcher::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return quit_ || !queue_.empty(); });
    if (quit_) return;
    DueSync s = queue_.front();
    queue_.pop_front();
    lock.unlock();
    s.proc(s.sync, s.channel, s.data, s.user);
    lock.lock();
  }
}

// ---- mixer -------------------------------------------------------------------------------------

Mixer::Mixer(std::unique_ptr<Output> output, uint32_t rate, SyncDispatcher& syncs)
    : output_(std::move(output)), rate_(rate), syncs_(syncs), thread_([this] { run(); }) {}

Mixer::~Mixer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  cv_.notify_all();
  if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
  else thread_.join();
}

void Mixer::attach(const std::shared_ptr<Channel>& channel) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(channels_.begin(), channels_.end(), channel) == channels_.end()) channels_.push_back(channel);
  }
  cv_.notify_all();
}

void Mixer::detach(DWORD handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  channels_.erase(std::remove_if(channels_.begin(), channels_.end(),
                                 [handle](const std::shared_ptr<Channel>& c) { return c->handle() == handle; }),
                  channels_.end());
}

double Mixer::latencySeconds() {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_ ? output_->latencySeconds() : 0;
}

bool Mixer::anyPlaying() const {
  return std::any_of(channels_.begin(), channels_.end(), [](const auto& c) { return c->isPlaying(); });
}

void Mixer::mixBlock(const std::vector<std::shared_ptr<Channel>>& channels, std::vector<DueSync>& due) {
  const size_t frames = rate_ / 50;  // 20 ms blocks: few wake-ups, still well inside the device buffer
  mix_.assign(frames * 2, 0.0f);
  for (const auto& channel : channels) {
    if (!channel->isPlaying()) continue;
    std::lock_guard<std::mutex> lock(channel->mutex());
    channel->mixInto(mix_.data(), frames, rate_, due);
  }
}

void Mixer::deliver(std::vector<DueSync>& due) {
  std::vector<DueSync> later;
  for (const DueSync& s : due) {
    if (s.mixtime) s.proc(s.sync, s.channel, s.data, s.user);
    else later.push_back(s);
  }
  syncs_.post(later);
  due.clear();
}

void Mixer::run() {
  std::vector<std::shared_ptr<Channel>> snapshot;
  std::vector<DueSync> due;
  bool wasIdle = true;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!quit_ && !anyPlaying()) {
        if (!wasIdle) output_->idle();
        wasIdle = true;
        snapshot.clear();  // hold no channel while asleep
        cv_.wait(lock, [this] { return quit_ || anyPlaying(); });
      }
      if (quit_) return;
      snapshot = channels_;
    }
    wasIdle = false;
    mixBlock(snapshot, due);
    if (!output_->write(mix_.data(), mix_.size() / 2)) {
      // The sound server went away: keep time without it, so channels still advance and end.
      std::lock_guard<std::mutex> lock(mutex_);
      output_ = makeSilentOutput(rate_);
    }
    deliver(due);
  }
}

}  // namespace platform::audio
