#include "platform/mixer/AudioMixer.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace platform::mixer {

namespace {

constexpr auto kTimeout = std::chrono::seconds(3);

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

 private:
  template <typename Done>
  bool runUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (pa_mainloop_iterate(loop_, 0, nullptr) < 0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  bool complete(pa_operation* operation) {
    if (!operation) return false;
    const bool done = runUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    const bool ok = done && pa_operation_get_state(operation) == PA_OPERATION_DONE;
    if (!done) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return ok;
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

std::vector<Sink> listSinks(Session& session) {
  std::vector<Sink> sinks = session.sinks();
  std::sort(sinks.begin(), sinks.end(), [](const Sink& a, const Sink& b) { return a.index < b.index; });
  return sinks;
}

}  // namespace

int toClassicVolume(unsigned serverVolume) {
  const unsigned long long scaled = static_cast<unsigned long long>(serverVolume) * 65535ULL / PA_VOLUME_NORM;
  return static_cast<int>(std::min<unsigned long long>(scaled, 65535ULL));
}

unsigned toServerVolume(int classicVolume) {
  const int clamped = std::clamp(classicVolume, 0, 65535);
  return static_cast<unsigned>((static_cast<unsigned long long>(clamped) * PA_VOLUME_NORM + 32767) / 65535ULL);
}

std::vector<std::string> deviceNames() {
  Session session;
  std::vector<std::string> names;
  if (!session.ready()) return names;
  for (const Sink& sink : listSinks(session)) names.push_back(sink.description);
  return names;
}

bool readMaster(int device, LineVolume& volume) {
  Session session;
  if (!session.ready() || device < 0) return false;
  const std::vector<Sink> sinks = listSinks(session);
  if (static_cast<size_t>(device) >= sinks.size()) return false;
  const Sink& sink = sinks[static_cast<size_t>(device)];
  const pa_cvolume& v = sink.volume;
  volume.stereo = v.channels >= 2;
  volume.left = v.channels > 0 ? toClassicVolume(v.values[0]) : 0;
  volume.right = v.channels > 1 ? toClassicVolume(v.values[1]) : volume.left;
  volume.mute = sink.mute != 0;
  volume.volumeDisabled = !sink.hasVolume;
  volume.muteDisabled = false;
  return true;
}

bool writeMaster(int device, int left, int right, bool mute) {
  Session session;
  if (!session.ready() || device < 0) return false;
  const std::vector<Sink> sinks = listSinks(session);
  if (static_cast<size_t>(device) >= sinks.size()) return false;
  const Sink& sink = sinks[static_cast<size_t>(device)];
  pa_cvolume volume = sink.volume;
  if (volume.channels == 0) return false;
  for (unsigned channel = 0; channel < volume.channels; ++channel)
    volume.values[channel] = toServerVolume(channel % 2 == 0 ? left : right);
  return session.setSinkVolume(sink.index, volume, mute);
}

}  // namespace platform::mixer
