/*
 * Asks PulseAudio for its sinks and its default sink by running a private main loop on the calling
 * thread, which turns asynchronous replies into one blocking call. Both requests go out once the
 * connection is ready, and their callbacks fill a shared Query and count down its pending replies.
 * The default is marked only after both have answered, since the order of replies is not relied
 * on. A lost connection or three seconds without full answers gives an empty list.
 */
#include "platform/audio/engine/Devices.h"

#include <pulse/pulseaudio.h>

#include <chrono>

namespace platform::audio {
namespace {

struct Query {
  std::vector<OutputDeviceEntry> sinks;
  std::string defaultSink;
  int pending = 0;
  bool failed = false;
};

void onSink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* q = static_cast<Query*>(userdata);
  // The end marker comes in a call of its own without a sink; it is negative on an error, which
  // also ends the list.
  if (eol) {
    --q->pending;
    return;
  }
  if (!info) return;
  OutputDeviceEntry e;
  e.driver = info->name ? info->name : "";
  e.name = info->description && *info->description ? info->description : e.driver;
  q->sinks.push_back(std::move(e));
}

void onServer(pa_context*, const pa_server_info* info, void* userdata) {
  auto* q = static_cast<Query*>(userdata);
  if (info && info->default_sink_name) q->defaultSink = info->default_sink_name;
  --q->pending;
}

}  // namespace

std::vector<OutputDeviceEntry> listPulseSinks() {
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return {};
  pa_context* ctx = pa_context_new(pa_mainloop_get_api(loop), "Lirano");
  Query q;
  // Without autospawn a missing server makes the connection fail instead of starting one.
  bool ok = ctx && pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  bool asked = false;
  while (ok && std::chrono::steady_clock::now() < deadline) {
    pa_context_state_t state = pa_context_get_state(ctx);
    if (!PA_CONTEXT_IS_GOOD(state)) {
      ok = false;
      break;
    }
    if (state == PA_CONTEXT_READY && !asked) {
      asked = true;
      q.pending = 2;
      pa_operation* a = pa_context_get_server_info(ctx, onServer, &q);
      pa_operation* b = pa_context_get_sink_info_list(ctx, onSink, &q);
      // A request that could not be made never calls back, so its reply is discounted here;
      // otherwise the loop would run to the deadline.
      if (a) pa_operation_unref(a);
      else --q.pending;
      if (b) pa_operation_unref(b);
      else --q.pending;
    }
    if (asked && q.pending <= 0) break;
    // one step of the loop, waiting at most 100 ms for the server
    if (pa_mainloop_prepare(loop, 100000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) {
      ok = false;
      break;
    }
  }
  // The context uses the loop's API, so it must go before the loop is freed.
  if (ctx) {
    pa_context_disconnect(ctx);
    pa_context_unref(ctx);
  }
  pa_mainloop_free(loop);
  if (!ok || !asked || q.pending > 0) return {};
  for (auto& s : q.sinks) s.isDefault = s.driver == q.defaultSink;
  return q.sinks;
}

}  // namespace platform::audio
