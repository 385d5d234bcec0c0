#include "platform/winsys/DeviceNotification.h"

#include "platform/threads/QueuedCalls.h"

#include <pulse/context.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <QCoreApplication>
#include <QObject>

#include <atomic>

namespace platform::winsys {

// The sound server connection runs on PulseAudio's own thread, and so does everything below but the
// constructor and the destructor (which run while that thread is not). Events travel to the UI thread
// as queued calls on `receiver`, which lives there and dies first, so no call outlives the object.
struct DeviceNotification::Watcher {
  DeviceNotification* owner;
  platform::threads::QueuedCalls* receiver = nullptr;
  pa_threaded_mainloop* loop = nullptr;
  pa_mainloop_api* api = nullptr;
  pa_context* context = nullptr;
  pa_time_event* retry = nullptr;
  // The server was missing or went away: the next connection is news for the device list.
  bool reportNextConnection = false;
  bool ready = false;
  std::atomic<bool> watching{false};

  explicit Watcher(DeviceNotification* o) : owner(o) {
    receiver = new platform::threads::QueuedCalls();
    if (QCoreApplication::instance()) receiver->moveToThread(QCoreApplication::instance()->thread());
    loop = pa_threaded_mainloop_new();
    if (!loop) return;
    api = pa_threaded_mainloop_get_api(loop);
    connectNow();
    pa_threaded_mainloop_start(loop);
  }

  ~Watcher() {
    if (loop) pa_threaded_mainloop_stop(loop);
    if (retry) api->time_free(retry);
    dropContext();
    if (loop) pa_threaded_mainloop_free(loop);
    delete receiver;  // queued calls not yet delivered go with it
  }

  void dropContext() {
    if (!context) return;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
  }

  // A fresh context each time: it reads the server's address anew.
  void connectNow() {
    dropContext();
    context = pa_context_new(api, "Soniqa device watcher");
    if (!context) return scheduleRetry();
    pa_context_set_state_callback(context, &Watcher::stateChanged, this);
    pa_context_set_subscribe_callback(context, &Watcher::event, this);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) lost();
  }

  void scheduleRetry() {
    if (retry) return;
    timeval when;
    pa_timeval_add(pa_gettimeofday(&when), pa_usec_t(kRetryMs) * PA_USEC_PER_MSEC);
    retry = api->time_new(api, &when, &Watcher::retryNow, this);
  }

  static void retryNow(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* self) {
    auto* w = static_cast<Watcher*>(self);
    api->time_free(event);
    w->retry = nullptr;
    w->connectNow();
  }

  // No server, or the connection broke: the sources it had are gone with it.
  void lost() {
    watching = false;
    if (ready) notify();
    ready = false;
    reportNextConnection = true;
    scheduleRetry();
  }

  void notify() {
    DeviceNotification* o = owner;
    receiver->post([o] { o->onDevicesChanged(0); });
  }

  static void stateChanged(pa_context* c, void* self) {
    auto* w = static_cast<Watcher*>(self);
    switch (pa_context_get_state(c)) {
      case PA_CONTEXT_READY:
        if (pa_operation* op = pa_context_subscribe(c, PA_SUBSCRIPTION_MASK_SOURCE, &Watcher::subscribed, w))
          pa_operation_unref(op);
        break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        w->lost();
        break;
      default:
        break;
    }
  }

  static void subscribed(pa_context*, int success, void* self) {
    auto* w = static_cast<Watcher*>(self);
    w->ready = true;
    w->watching = success != 0;
    if (w->reportNextConnection) {
      w->reportNextConnection = false;
      w->notify();
    }
  }

  static void event(pa_context*, pa_subscription_event_type_t type, uint32_t, void* self) {
    auto* w = static_cast<Watcher*>(self);
    const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const int kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility != PA_SUBSCRIPTION_EVENT_SOURCE) return;
    if (kind != PA_SUBSCRIPTION_EVENT_NEW && kind != PA_SUBSCRIPTION_EVENT_REMOVE) return;  // volume and the like
    w->notify();
  }
};

DeviceNotification::DeviceNotification() : watcher_(std::make_unique<Watcher>(this)) {}

DeviceNotification::~DeviceNotification() = default;

bool DeviceNotification::isWatching() const { return watcher_ && watcher_->watching; }

}  // namespace platform::winsys
