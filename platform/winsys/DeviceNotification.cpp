#include "platform/winsys/DeviceNotification.h"

#include "platform/threads/QueuedCalls.h"

#include <pulse/context.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include <atomic>

namespace platform::winsys {

// The sound server connection runs on PulseAudio's own thread; events travel to the UI thread as
// queued calls on `receiver`, which lives there and dies first, so no call outlives the object.
struct DeviceNotification::Watcher {
  DeviceNotification* owner;
  platform::threads::QueuedCalls* receiver = nullptr;
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  std::atomic<bool> watching{false};

  explicit Watcher(DeviceNotification* o) : owner(o) {
    receiver = new platform::threads::QueuedCalls();
    if (QCoreApplication::instance()) receiver->moveToThread(QCoreApplication::instance()->thread());
    loop = pa_threaded_mainloop_new();
    if (!loop) return;
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Soniqa device watcher");
    if (!context) return;
    pa_context_set_state_callback(context, &Watcher::stateChanged, this);
    pa_context_set_subscribe_callback(context, &Watcher::event, this);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
    pa_threaded_mainloop_start(loop);
  }

  ~Watcher() {
    if (loop) pa_threaded_mainloop_stop(loop);
    if (context) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop) pa_threaded_mainloop_free(loop);
    delete receiver;  // queued calls not yet delivered go with it
  }

  static void stateChanged(pa_context* c, void* self) {
    auto* w = static_cast<Watcher*>(self);
    if (pa_context_get_state(c) != PA_CONTEXT_READY) return;
    if (pa_operation* op = pa_context_subscribe(c, PA_SUBSCRIPTION_MASK_SOURCE, &Watcher::subscribed, w))
      pa_operation_unref(op);
  }

  static void subscribed(pa_context*, int success, void* self) {
    static_cast<Watcher*>(self)->watching = success != 0;
  }

  static void event(pa_context*, pa_subscription_event_type_t type, uint32_t, void* self) {
    auto* w = static_cast<Watcher*>(self);
    const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const int kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility != PA_SUBSCRIPTION_EVENT_SOURCE) return;
    if (kind != PA_SUBSCRIPTION_EVENT_NEW && kind != PA_SUBSCRIPTION_EVENT_REMOVE) return;  // volume and the like
    DeviceNotification* owner = w->owner;
    w->receiver->post([owner] { owner->onDevicesChanged(0); });
  }
};

DeviceNotification::DeviceNotification() : watcher_(std::make_unique<Watcher>(this)) {}

DeviceNotification::~DeviceNotification() = default;

bool DeviceNotification::isWatching() const { return watcher_ && watcher_->watching; }

}  // namespace platform::winsys
