/*
 * Reads and sets sink and stream volumes through the PulseAudio client library. A read or write
 * builds a Session, which connects and drives a private main loop until each request is answered,
 * then works on Sink snapshots and disconnects. Volumes pass through the classic-scale conversions
 * on the way in and out. ChangeWatcher is separate: it keeps one connection on a threaded main
 * loop whose thread runs the callback.
 */
#include "platform/mixer/AudioMixer.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <set>

namespace platform::mixer {

namespace {

// The limit for one wait, not for a whole call: connecting and each request start their own three
// seconds.
constexpr auto kTimeout = std::chrono::seconds(3);

// A snapshot of one volume line, used for output sinks and for playback streams alike; index is
// the server's number, not a position in a list.
struct Sink {
  uint32_t index = 0;
  std::string description;
  pa_cvolume volume{};
  int mute = 0;
  bool hasVolume = false;
};

// One short-lived connection on a private main loop that this thread drives.
class Session {
 public:
  // Each early return leaves ready_ false, and the destructor frees whatever was created.
  // NOAUTOSPAWN keeps a mere volume query from starting a sound server. The wait also ends on a
  // failed state, so the state is checked once more before the session counts as ready.
  Session() {
    loop_ = pa_mainloop_new();
    if (!loop_) return;
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Lirano mixer");
    if (!context_ || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
    ready_ = runUntil([this] {
      const pa_context_state_t state = pa_context_get_state(context_);
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    }) && pa_context_get_state(context_) == PA_CONTEXT_READY;
  }
  // The context works through the loop's API, so it must go before the loop is freed.
  ~Session() {
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool ready() const { return ready_; }

  std::vector<Sink> sinks() {
    std::vector<Sink> result;
    complete(pa_context_get_sink_info_list(context_, &Session::onSink, &result));
    return result;
  }

  bool setSinkVolume(uint32_t index, const pa_cvolume& volume, bool mute) {
    return complete(pa_context_set_sink_volume_by_index(context_, index, &volume, nullptr, nullptr)) &&
           complete(pa_context_set_sink_mute_by_index(context_, index, mute ? 1 : 0, nullptr, nullptr));
  }

  // The playback streams of this process: those whose own or whose client's process id is ours.
  std::vector<Sink> ownStreams() {
    // Clients are fetched before streams because onSinkInput looks up a stream's client in the set
    // that onClient filled. Sorting by index puts the lowest-numbered stream first, the one
    // readOwnStream picks.
    Owned owned;
    owned.pid = std::to_string(::getpid());
    complete(pa_context_get_client_info_list(context_, &Session::onClient, &owned));
    complete(pa_context_get_sink_input_info_list(context_, &Session::onSinkInput, &owned));
    std::sort(owned.streams.begin(), owned.streams.end(), [](const Sink& a, const Sink& b) { return a.index < b.index; });
    return owned.streams;
  }

  bool setStreamVolume(uint32_t index, const pa_cvolume& volume, bool mute) {
    return complete(pa_context_set_sink_input_volume(context_, index, &volume, nullptr, nullptr)) &&
           complete(pa_context_set_sink_input_mute(context_, index, mute ? 1 : 0, nullptr, nullptr));
  }

 private:
  // Runs the loop on the calling thread until done() holds; false on a loop error or past the
  // deadline. Callbacks therefore run inside this call, on the same thread, and need no locking.
  template <typename Done>
  bool runUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Sleep until the server answers (at most 100 ms at a time, so the deadline holds): a poll every
      // millisecond made each connection cost a couple of dozen milliseconds of round trips.
      if (pa_mainloop_prepare(loop_, 100000) < 0 || pa_mainloop_poll(loop_) < 0 || pa_mainloop_dispatch(loop_) < 0)
        return false;
    }
    return true;
  }

  // Takes over the caller's reference to the operation and releases it; a null operation, a
  // request that could not be issued, counts as failure. After a timeout the operation is
  // cancelled so that its callback can no longer write to the caller's local result.
  bool complete(pa_operation* operation) {
    if (!operation) return false;
    const bool done = runUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    const bool ok = done && pa_operation_get_state(operation) == PA_OPERATION_DONE;
    if (!done) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return ok;
  }

  struct Owned {
    std::string pid;
    std::set<uint32_t> clients;
    std::vector<Sink> streams;
  };

  static bool samePid(const pa_proplist* properties, const std::string& pid) {
    const char* value = properties ? pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
    return value && pid == value;
  }

  // List callbacks run once per entry and a last time with eol set and no entry, hence the early
  // return; a negative eol reports an error.
  static void onClient(pa_context*, const pa_client_info* info, int eol, void* userdata) {
    if (eol || !info) return;
    auto* owned = static_cast<Owned*>(userdata);
    if (samePid(info->proplist, owned->pid)) owned->clients.insert(info->index);
  }

  static void onSinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
    if (eol || !info) return;
    auto* owned = static_cast<Owned*>(userdata);
    // The stream's own process id is enough; otherwise its client must be one of those already
    // recognised as ours.
    if (!samePid(info->proplist, owned->pid) && !owned->clients.count(info->client)) return;
    Sink stream;
    stream.index = info->index;
    stream.description = info->name ? info->name : "";
    stream.volume = info->volume;
    stream.mute = info->mute;
    stream.hasVolume = info->has_volume && info->volume_writable;
    owned->streams.push_back(stream);
  }

  static void onSink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    if (eol || !info) return;
    auto* list = static_cast<std::vector<Sink>*>(userdata);
    Sink sink;
    sink.index = info->index;
    sink.description = info->description ? info->description : (info->name ? info->name : "");
    sink.volume = info->volume;
    sink.mute = info->mute;
    sink.hasVolume = (info->flags & PA_SINK_HW_VOLUME_CTRL) || info->volume.channels > 0;
    list->push_back(sink);
  }

  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool ready_ = false;
};

// A device number is a position in this sorted list: with sink indexes 0, 5 and 7, device 1 is the
// sink with index 5. Numbers can shift when sinks come or go.
std::vector<Sink> listSinks(Session& session) {
  std::vector<Sink> sinks = session.sinks();
  std::sort(sinks.begin(), sinks.end(), [](const Sink& a, const Sink& b) { return a.index < b.index; });
  return sinks;
}

}  // namespace

// Amplification above 100 % is cut to 65535. Example: server volume 32768 is half of the normal
// 65536, cubed gives 0.125, and the result is 8192.
int toClassicVolume(unsigned serverVolume) {
  const double linear = pa_sw_volume_to_linear(static_cast<pa_volume_t>(serverVolume));
  return static_cast<int>(std::lround(std::clamp(linear, 0.0, 1.0) * 65535.0));
}

// Inverse of toClassicVolume within the clamped range: 65535 gives exactly 1.0 and so the server's
// normal volume, and 8192 comes back as 32768.
unsigned toServerVolume(int classicVolume) {
  const int clamped = std::clamp(classicVolume, 0, 65535);
  return pa_sw_volume_from_linear(clamped / 65535.0);
}

namespace {

// Only the first two channels are read. A mono line reports its one value on both sides, and a
// line without channels reports 0.
void readLine(const Sink& line, LineVolume& volume) {
  const pa_cvolume& v = line.volume;
  volume.stereo = v.channels >= 2;
  volume.left = v.channels > 0 ? toClassicVolume(v.values[0]) : 0;
  volume.right = v.channels > 1 ? toClassicVolume(v.values[1]) : volume.left;
  volume.mute = line.mute != 0;
  volume.volumeDisabled = !line.hasVolume;
  volume.muteDisabled = false;
}

// Starts from the line's current volume to keep its channel count, then gives even channels the
// left value and odd ones the right: with six channels, 0, 2 and 4 are left and 1, 3 and 5 right.
// A mono line takes the left value alone. False when there is no channel to set.
bool lineVolume(const Sink& line, int left, int right, pa_cvolume& volume) {
  volume = line.volume;
  if (volume.channels == 0) return false;
  for (unsigned channel = 0; channel < volume.channels; ++channel)
    volume.values[channel] = toServerVolume(channel % 2 == 0 ? left : right);
  return true;
}

}  // namespace

std::vector<std::string> deviceNames() {
  Session session;
  std::vector<std::string> names;
  if (!session.ready()) return names;
  for (const Sink& sink : listSinks(session)) names.push_back(sink.description);
  return names;
}

bool readMaster(int device, LineVolume& volume) {
  Session session;
  // The negative check must precede the cast to size_t below, which would turn -1 into a huge
  // number.
  if (!session.ready() || device < 0) return false;
  const std::vector<Sink> sinks = listSinks(session);
  if (static_cast<size_t>(device) >= sinks.size()) return false;
  readLine(sinks[static_cast<size_t>(device)], volume);
  return true;
}

bool writeMaster(int device, int left, int right, bool mute, bool* changed) {
  Session session;
  if (!session.ready() || device < 0) return false;
  const std::vector<Sink> sinks = listSinks(session);
  if (static_cast<size_t>(device) >= sinks.size()) return false;
  const Sink& sink = sinks[static_cast<size_t>(device)];
  pa_cvolume volume{};
  if (!lineVolume(sink, left, right, volume)) return false;
  // Compared with the snapshot read moments ago and stored before the write, so it is filled in
  // even when the write then fails; the earlier returns leave it untouched.
  if (changed) *changed = !pa_cvolume_equal(&sink.volume, &volume) || (sink.mute != 0) != mute;
  return session.setSinkVolume(sink.index, volume, mute);
}

bool readOwnStream(LineVolume& volume) {
  Session session;
  if (!session.ready()) return false;
  const std::vector<Sink> streams = session.ownStreams();
  if (streams.empty()) return false;
  readLine(streams.front(), volume);
  return true;
}

bool writeOwnStream(int left, int right, bool mute, bool* changed) {
  Session session;
  if (!session.ready()) return false;
  bool any = false;
  if (changed) *changed = false;
  for (const Sink& stream : session.ownStreams()) {
    pa_cvolume volume{};
    if (!lineVolume(stream, left, right, volume)) continue;
    if (changed && (!pa_cvolume_equal(&stream.volume, &volume) || (stream.mute != 0) != mute)) *changed = true;
    // The call stands left of || so that it runs for every stream; the other way round, the first
    // success would skip the remaining ones.
    any = session.setStreamVolume(stream.index, volume, mute) || any;
  }
  return any;
}

// Shared with the loop thread through a raw userdata pointer, so it lives on the heap at a fixed
// address until that thread has stopped.
struct ChangeWatcher::State {
  std::function<void()> onChange;
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  bool watching = false;

  // The type packs a facility and a kind of event into one number, hence the two masks; new and
  // removed lines are ignored. onChange runs on the loop thread, so it must neither call
  // watching() nor destroy the watcher, as both use loop calls forbidden on that thread.
  static void onEvent(pa_context*, pa_subscription_event_type_t type, uint32_t, void* userdata) {
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_CHANGE) return;
    if (facility != PA_SUBSCRIPTION_EVENT_SINK && facility != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
    static_cast<State*>(userdata)->onChange();
  }

  static void onState(pa_context* context, void* userdata) {
    auto* state = static_cast<State*>(userdata);
    if (pa_context_get_state(context) == PA_CONTEXT_READY) {
      pa_context_set_subscribe_callback(context, &State::onEvent, state);
      auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT);
      // Dropping the reference does not cancel the request; nobody waits for its answer.
      if (pa_operation* operation = pa_context_subscribe(context, mask, nullptr, nullptr)) pa_operation_unref(operation);
      state->watching = true;
    }
    pa_threaded_mainloop_signal(state->loop, 0);
  }
};

// Everything is set up before the loop thread starts, so no lock is needed here. The constructor
// does not wait for the connection: watching() turns true only after onState has seen the ready
// state.
ChangeWatcher::ChangeWatcher(std::function<void()> onChange) : state_(std::make_unique<State>()) {
  state_->onChange = std::move(onChange);
  state_->loop = pa_threaded_mainloop_new();
  if (!state_->loop) return;
  state_->context = pa_context_new(pa_threaded_mainloop_get_api(state_->loop), "Lirano mixer watch");
  if (!state_->context) return;
  pa_context_set_state_callback(state_->context, &State::onState, state_.get());
  if (pa_context_connect(state_->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
  pa_threaded_mainloop_start(state_->loop);
}

ChangeWatcher::~ChangeWatcher() {
  if (!state_->loop) return;
  // Stopping joins the loop thread, so no callback can be running while the context and State are
  // torn down. The loop's lock must not be held here.
  pa_threaded_mainloop_stop(state_->loop);
  if (state_->context) {
    pa_context_disconnect(state_->context);
    pa_context_unref(state_->context);
  }
  pa_threaded_mainloop_free(state_->loop);
}

bool ChangeWatcher::watching() const {
  if (!state_->loop) return false;
  // onState writes the flag on the loop thread, which holds this lock while it dispatches.
  pa_threaded_mainloop_lock(state_->loop);
  const bool watching = state_->watching;
  pa_threaded_mainloop_unlock(state_->loop);
  return watching;
}

}  // namespace platform::mixer
