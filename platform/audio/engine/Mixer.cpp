/*
 * Mixes the playing channels block by block into one stereo stream on one thread, and runs their
 * callbacks on another. Each pass of Mixer::run copies the channel list under mutex_, then
 * flushes, mixes, writes and hands over due callbacks without holding it. attach, detach and
 * requestFlush record their change under mutex_ and then wake the thread in two ways, since it may
 * be asleep on cv_ or inside the output. Callbacks not marked mixtime go through SyncDispatcher's
 * queue, kept in time order.
 */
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

// The default time point is the clock's epoch, so these entries sort ahead of timed ones and are
// due at once.
void SyncDispatcher::post(const std::vector<DueSync>& due) { postAt(due, Clock::time_point{}); }

void SyncDispatcher::postAt(const std::vector<DueSync>& due, Clock::time_point when) {
  if (due.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // upper_bound puts the batch behind entries of the same time, so equal times run in posting
    // order: with 10, 20, 30 queued, a new 20 goes just before the 30.
    auto at = std::upper_bound(queue_.begin(), queue_.end(), when, [](Clock::time_point t, const Entry& e) { return t < e.when; });
    std::vector<Entry> entries;
    for (const DueSync& s : due) entries.push_back(Entry{when, s});
    queue_.insert(at, entries.begin(), entries.end());
  }
  cv_.notify_one();
}

void SyncDispatcher::forgetChannel(DWORD channel) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [channel](const Entry& e) { return e.sync.channel == channel; }),
               queue_.end());
}

void SyncDispatcher::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (quit_) return;
    if (queue_.empty()) {
      cv_.wait(lock);
      continue;
    }
    if (queue_.front().when > Clock::now()) {
      // A notify can end this wait early; the loop then looks at the front afresh, because an
      // earlier entry may have arrived.
      cv_.wait_until(lock, queue_.front().when);
      continue;
    }
    // Copied and popped before unlocking, because the queue may change during the callback. With
    // the lock released, a callback can itself post or forget a channel without deadlock.
    DueSync s = queue_.front().sync;
    queue_.pop_front();
    lock.unlock();
    s.proc(s.sync, s.channel, s.data, s.user);
    lock.lock();
  }
}

// ---- mixer -------------------------------------------------------------------------------------

namespace {
constexpr uint32_t kMinBufferMs = 20;
}  // namespace

Mixer::Mixer(std::unique_ptr<Output> output, uint32_t rate, SyncDispatcher& syncs, uint32_t bufferMs)
    : output_(std::move(output)), rate_(rate), syncs_(syncs), bufferMs_(std::max(bufferMs, kMinBufferMs)) {
  output_->setBufferFrames(bufferFrames());
  thread_ = std::thread([this] { run(); });
}

Mixer::~Mixer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  cv_.notify_all();
  output()->interrupt();
  if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
  else thread_.join();
}

// Hands out a shared reference, so a caller's output stays alive even if run() replaces output_
// meanwhile.
std::shared_ptr<Output> Mixer::output() const {
  std::lock_guard<std::mutex> lock(outputMutex_);
  return output_;
}

// The product is taken in 64 bits because long buffers would overflow 32. 2000 ms at 44100 Hz
// gives 88200 frames.
size_t Mixer::bufferFrames() const { return static_cast<size_t>(uint64_t{bufferMs_.load()} * rate_ / 1000); }

void Mixer::setBufferMs(uint32_t ms) {
  bufferMs_ = std::max(ms, kMinBufferMs);
  output()->setBufferFrames(bufferFrames());
}

void Mixer::attach(const std::shared_ptr<Channel>& channel) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Attaching a channel twice keeps one entry, so it is not mixed twice into a block.
    if (std::find(channels_.begin(), channels_.end(), channel) == channels_.end()) channels_.push_back(channel);
    flushWanted_ = true;  // heard now, not after what is already queued
  }
  cv_.notify_all();
  output()->interrupt();
}

void Mixer::detach(DWORD handle) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto before = channels_.size();
    channels_.erase(std::remove_if(channels_.begin(), channels_.end(),
                                   [handle](const std::shared_ptr<Channel>& c) { return c->handle() == handle; }),
                    channels_.end());
    if (channels_.size() != before) flushWanted_ = true;  // its queued sound stops now
  }
  cv_.notify_all();
  output()->interrupt();
}

void Mixer::requestFlush() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    flushWanted_ = true;
  }
  cv_.notify_all();
  output()->interrupt();
}

double Mixer::latencySeconds() { return output()->latencySeconds(rate_); }

uint64_t Mixer::heardFrames() { return output()->heardFrames(); }

// Call with mutex_ held, as it walks channels_.
bool Mixer::anyPlaying() const {
  return std::any_of(channels_.begin(), channels_.end(), [](const auto& c) { return c->isPlaying(); });
}

// Drops what the device holds unheard and takes every channel back to what was heard, so the next
// blocks continue each channel seamlessly from there.
void Mixer::flushNow(const std::vector<std::shared_ptr<Channel>>& channels) {
  const auto out = output();
  if (out->writtenFrames() != out->heardFrames()) out->flush();  // else nothing is unheard
  // Read after the flush, which lowers the written count: with 88200 written and 20000 heard,
  // channels go back to about 20000.
  const uint64_t resumeAt = out->writtenFrames();
  for (const auto& channel : channels) {
    std::lock_guard<std::mutex> lock(channel->mutex());
    channel->rewindTo(resumeAt);
  }
}

void Mixer::mixBlock(const std::vector<std::shared_ptr<Channel>>& channels, size_t frames, uint64_t outStart,
                     std::vector<DueSync>& due) {
  mix_.assign(frames * 2, 0.0f);
  const size_t keep = bufferFrames() + rate_ / 10;  // what a flush may take a channel back over
  for (const auto& channel : channels) {
    if (!channel->isPlaying()) continue;
    std::lock_guard<std::mutex> lock(channel->mutex());
    channel->mixInto(mix_.data(), frames, rate_, due, outStart, keep);
  }
}

// Runs mixtime callbacks here on the mixing thread and queues the rest. With heardAt 54100, 10000
// frames heard and a rate of 44100, the queued ones wait one second; if heardAt has already
// passed, they are due now.
void Mixer::deliver(std::vector<DueSync>& due, uint64_t heardAt) {
  std::vector<DueSync> later;
  for (const DueSync& s : due) {
    if (s.mixtime) s.proc(s.sync, s.channel, s.data, s.user);
    else later.push_back(s);
  }
  if (!later.empty()) {
    // Callbacks come when their sound is heard, not when it is mixed ahead.
    const uint64_t heard = output()->heardFrames();
    const double wait = heardAt > heard ? static_cast<double>(heardAt - heard) / rate_ : 0.0;
    syncs_.postAt(later, SyncDispatcher::Clock::now() +
                             std::chrono::duration_cast<SyncDispatcher::Clock::duration>(std::chrono::duration<double>(wait)));
  }
  // run() reuses this vector, so leftovers would be delivered again with the next block.
  due.clear();
}

void Mixer::run() {
  std::vector<std::shared_ptr<Channel>> snapshot;
  std::vector<DueSync> due;
  bool wasIdle = true;
  const size_t maxBlock = rate_ / 10;  // 100 ms per mixing pass; a wake-up fills many
  for (;;) {
    bool flush = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!quit_ && !flushWanted_ && !anyPlaying()) {
        // Called once per move from playing to idle, not on each empty wake-up.
        if (!wasIdle) output()->idle();
        wasIdle = true;
        snapshot.clear();  // hold no channel while asleep
        cv_.wait(lock, [this] { return quit_ || flushWanted_ || anyPlaying(); });
      }
      if (quit_) return;
      // The copy lets mixing go on without mutex_ and keeps a channel alive if it is detached
      // during the pass.
      snapshot = channels_;
      flush = std::exchange(flushWanted_, false);
    }
    if (flush) flushNow(snapshot);
    if (!std::any_of(snapshot.begin(), snapshot.end(), [](const auto& c) { return c->isPlaying(); })) continue;
    wasIdle = false;
    auto out = output();
    size_t free = out->writable();
    if (free == 0) {
      // Sleep until the device wants a good part of its buffer again (or a change interrupts).
      const size_t wake = std::max<size_t>(rate_ / 50, bufferFrames() / 2);
      if (!out->waitWritable(std::min(wake, std::max<size_t>(bufferFrames(), rate_ / 50)))) {
        // The sound server went away: keep time without it, so channels still advance and end.
        std::lock_guard<std::mutex> lock(outputMutex_);
        // The replacement starts at the old written count, so the frame clock that channel
        // positions follow does not restart from zero.
        output_ = makeSilentOutput(rate_, out->writtenFrames());
      }
      continue;
    }
    const size_t frames = std::min(free, maxBlock);
    // Taken before write() advances the count; this block covers outStart up to outStart + frames.
    const uint64_t outStart = out->writtenFrames();
    mixBlock(snapshot, frames, outStart, due);
    if (!out->write(mix_.data(), frames)) {
      std::lock_guard<std::mutex> lock(outputMutex_);
      output_ = makeSilentOutput(rate_, outStart);
    }
    deliver(due, outStart + frames);
  }
}

}  // namespace platform::audio
