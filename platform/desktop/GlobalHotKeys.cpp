/*
 * Holds Alt + key grabs on the X root window through an xcb connection of its own and reports
 * presses as a Qt signal. The constructor opens the connection and ties its socket to the event
 * loop; registerHotKey turns a key symbol into a key code, grabs it and records it in keys_. When
 * the socket becomes readable, readEvents matches each press against keys_ and emits the id. A
 * null connection_ means no display, and registration then fails.
 */
#include "platform/desktop/GlobalHotKeys.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QSocketNotifier>

#include <cstdlib>
#include <memory>

namespace platform::desktop {

namespace {

// Lock keys change the modifier state: the grab is made for every combination of them, or Alt + key
// would stop working while Num Lock or Caps Lock is on.
constexpr uint16_t kLockCombinations[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

}  // namespace

GlobalHotKeys::GlobalHotKeys(QObject* parent) : QObject(parent) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return;
  connection_ = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection_)) {
    // xcb_connect returns an object even on failure, and it must be released all the same.
    xcb_disconnect(connection_);
    connection_ = nullptr;
    return;
  }
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  root_ = xcb_setup_roots_iterator(setup).data->root;
  notifier_ = new QSocketNotifier(xcb_get_file_descriptor(connection_), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &GlobalHotKeys::readEvents);
}

GlobalHotKeys::~GlobalHotKeys() {
  if (!connection_) return;
  while (!keys_.empty()) unregisterHotKey(keys_.begin()->first);
  xcb_disconnect(connection_);
}

// Each request is checked, which waits for the server's answer. On a refusal the loop still goes
// on through the remaining lock states, so ungrabbing covers all four. With Alt as 8, Caps Lock as
// 2 and Num Lock as 16, the masks are 8, 10, 24 and 26.
bool GlobalHotKeys::grab(uint8_t keycode, bool on) {
  bool ok = true;
  for (uint16_t locks : kLockCombinations) {
    const uint16_t modifiers = XCB_MOD_MASK_1 | locks;
    xcb_void_cookie_t cookie =
        on ? xcb_grab_key_checked(connection_, 1, root_, modifiers, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)
           : xcb_ungrab_key_checked(connection_, keycode, root_, modifiers);
    if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
      ok = false;
      std::free(error);
    }
  }
  return ok;
}

bool GlobalHotKeys::registerHotKey(int id, uint32_t keySymbol) {
  // An id in use is refused, not replaced; unregister it first to give it another key.
  if (!connection_ || keys_.count(id)) return false;
  std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(xcb_key_symbols_alloc(connection_),
                                                                             xcb_key_symbols_free);
  if (!symbols) return false;
  std::unique_ptr<xcb_keycode_t, decltype(&std::free)> codes(xcb_key_symbols_get_keycode(symbols.get(), keySymbol), std::free);
  if (!codes || codes.get()[0] == XCB_NO_SYMBOL) return false;
  // A symbol may sit on several keys; the first key code is the one grabbed.
  const uint8_t keycode = codes.get()[0];
  if (!grab(keycode, true)) {
    grab(keycode, false);  // a partial grab is let go: the key stays the other program's
    return false;
  }
  keys_[id] = {keycode};
  return true;
}

void GlobalHotKeys::unregisterHotKey(int id) {
  const auto found = keys_.find(id);
  if (found == keys_.end()) return;
  if (connection_) grab(found->second.keycode, false);
  keys_.erase(found);
}

void GlobalHotKeys::readEvents() {
  // Drains the queue, because one socket notification can stand for several events.
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    // The top bit marks events sent by another client; masking it leaves the plain event type.
    if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
      const auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
      // The state may also contain lock bits, so only the Alt bit is tested.
      for (const auto& [id, key] : keys_)
        if (key.keycode == press->detail && (press->state & XCB_MOD_MASK_1)) emit hotKeyPressed(id);
    }
    std::free(event);
  }
}

}  // namespace platform::desktop
