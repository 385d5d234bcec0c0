/*
 * Subscribes to a PulseAudio server's source and server events and passes the relevant ones on as
 * a plain callback. start builds a fresh Impl with its own connection and keeps it once the
 * subscription has been requested; stop silences the callback and then tears the connection down.
 */
#include "platform/pulse/SourceWatcher.h"

#include "platform/pulse/PulseCapture.h"
#include "platform/pulse/PulseConnection.h"

namespace platform::pulse {

struct SourceWatcher::Impl {
  Connection connection;
  Callback callback;

  static void onEvent(pa_context*, pa_subscription_event_type_t event, uint32_t, void* self) {
    auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // A source's own changes (volume, state) are not changes of the device list.
    bool listChanged = facility == PA_SUBSCRIPTION_EVENT_SOURCE && type != PA_SUBSCRIPTION_EVENT_CHANGE;
    bool defaultMayHaveChanged = facility == PA_SUBSCRIPTION_EVENT_SERVER;
    if (listChanged || defaultMayHaveChanged) static_cast<Impl*>(self)->callback();
  }
};

SourceWatcher::SourceWatcher() = default;

SourceWatcher::~SourceWatcher() { stop(); }

int SourceWatcher::start(Callback callback) {
  stop();
  auto impl = std::make_unique<Impl>();
  // Set before subscribing, since events can arrive on the loop thread as soon as the lock is
  // released.
  impl->callback = std::move(callback);
  if (int r = impl->connection.connect("Soniqa device watcher")) return r;
  {
    Connection::Lock lock(impl->connection);
    pa_context_set_subscribe_callback(impl->connection.context(), &Impl::onEvent, impl.get());
    auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
    pa_operation* operation = pa_context_subscribe(impl->connection.context(), mask, nullptr, nullptr);
    if (!operation) return impl->connection.lastError();
    pa_operation_unref(operation);
  }
  impl_ = std::move(impl);
  return 0;
}

void SourceWatcher::stop() {
  if (!impl_) return;
  {
    Connection::Lock lock(impl_->connection);
    pa_context_set_subscribe_callback(impl_->connection.context(), nullptr, nullptr);
  }
  // Outside the lock's scope, because destroying the connection joins the loop thread; for the
  // same reason the callback itself must not call stop.
  impl_.reset();
}

}  // namespace platform::pulse
