/*
 * Window, key, monitor and key repeat control for an X11 desktop, as free functions that share no
 * state. Window and monitor calls open a short-lived xcb Connection, send their requests and close
 * it on return; the repeat-rate calls do the same with an Xlib display. Requests that report
 * success go through checked, which waits for the server's verdict, while requests to the window
 * manager are messages without an answer. Without a display the functions fail quietly, with
 * false, zero, -1 or an empty result.
 */
#include "platform/desktop/X11Desktop.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <xcb/dpms.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace platform::desktop {

namespace {

// One connection for the length of a call; the desktop calls are rare and a fresh connection never
// holds stale state from a display that went away.
class Connection {
 public:
  // A failed connection leaves screen_ null, which is what operator bool tests, and the destructor
  // still releases it. Test the object before calling any other method: root() reads screen_
  // unchecked.
  Connection() {
    if (!std::getenv("DISPLAY")) return;
    int screenNumber = 0;
    connection_ = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection_)) return;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // xcb_connect gives the number of the screen that DISPLAY names, but the setup offers only an
    // iterator, so the roots are stepped through. Checking rem stops the walk at the end of the
    // list.
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (it.rem) screen_ = it.data;
  }
  ~Connection() {
    if (connection_) xcb_disconnect(connection_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  explicit operator bool() const { return screen_ != nullptr; }
  xcb_connection_t* get() const { return connection_; }
  xcb_window_t root() const { return screen_->root; }

  xcb_atom_t atom(const char* name) const {
    // The 1 asks for existing atoms only. A name no client has used yet gives XCB_ATOM_NONE, which
    // property() answers with an empty string and askWindowManager by sending nothing.
    auto cookie = xcb_intern_atom(connection_, 1, static_cast<uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection_, cookie, nullptr), &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  }

  // The raw bytes of a property, empty when missing.
  std::string property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const {
    if (property == XCB_ATOM_NONE) return {};
    // The length limit counts units of 4 bytes, so at most 65536 * 4 = 262144 bytes arrive and a
    // longer value is cut. If the property has another type than asked for, the server sends no
    // value and the result is empty.
    auto cookie = xcb_get_property(connection_, 0, window, property, type, 0, 1 << 16);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection_, cookie, nullptr), &std::free);
    if (!reply || reply->type == XCB_ATOM_NONE) return {};
    const int length = xcb_get_property_value_length(reply.get());
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())), static_cast<size_t>(length));
  }

  bool exists(xcb_window_t window) const {
    if (window == 0) return false;
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> reply(
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr),
        &std::free);
    return reply != nullptr;
  }

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

// Blocks until the server has handled the request, which also flushes requests queued before it.
// True means the server raised no error, not that another program acted on it.
bool checked(const Connection& c, xcb_void_cookie_t cookie) {
  std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(xcb_request_check(c.get(), cookie), &std::free);
  return error == nullptr;
}

// Copies the bytes instead of casting the pointer, as string data need not be aligned for window
// ids. An incomplete last id is dropped: 10 bytes give 2 windows.
std::vector<xcb_window_t> windowList(const std::string& bytes) {
  std::vector<xcb_window_t> windows(bytes.size() / sizeof(xcb_window_t));
  if (!windows.empty()) std::memcpy(windows.data(), bytes.data(), windows.size() * sizeof(xcb_window_t));
  return windows;
}

std::vector<xcb_window_t> rootChildren(const Connection& c) {
  std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
      xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), c.root()), nullptr), &std::free);
  if (!tree) return {};
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  return std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(tree.get()));
}

// The id is set only after the window is found to exist, and topLevelWindows relies on that to
// drop windows that closed after the list was read. Every property costs a round trip to the
// server.
WindowInfo describe(const Connection& c, xcb_window_t window) {
  WindowInfo info;
  if (!c.exists(window)) return info;
  info.id = window;
  const std::string wmClass = c.property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
  // WM_CLASS holds two null-terminated strings, instance then class. For xterm, null, XTerm, null
  // the split is at 5, giving instance xterm and class XTerm. Without a null the whole value is
  // the instance and the class is left alone.
  const size_t split = wmClass.find('\0');
  info.instanceName = wmClass.substr(0, split);
  if (split != std::string::npos) {
    const std::string rest = wmClass.substr(split + 1);
    info.className = rest.substr(0, rest.find('\0'));
  }
  info.caption = c.property(window, c.atom("_NET_WM_NAME"), c.atom("UTF8_STRING"));
  // Older programs set only WM_NAME, so it serves when the UTF-8 name is absent or empty.
  if (info.caption.empty()) info.caption = c.property(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
  const std::string pid = c.property(window, c.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
  // A missing or short property leaves pid at its initial value.
  if (pid.size() >= 4) std::memcpy(&info.pid, pid.data(), 4);
  return info;
}

struct KeyName {
  unsigned virtualKey;
  uint32_t symbol;
};

// Virtual keys that are neither letters, digits nor function keys.
constexpr KeyName kNamedKeys[] = {
    {0x08, XK_BackSpace}, {0x09, XK_Tab}, {0x0D, XK_Return}, {0x10, XK_Shift_L}, {0x11, XK_Control_L},
    {0x12, XK_Alt_L}, {0x13, XK_Pause}, {0x14, XK_Caps_Lock}, {0x1B, XK_Escape}, {0x20, XK_space},
    {0x21, XK_Prior}, {0x22, XK_Next}, {0x23, XK_End}, {0x24, XK_Home}, {0x25, XK_Left}, {0x26, XK_Up},
    {0x27, XK_Right}, {0x28, XK_Down}, {0x2D, XK_Insert}, {0x2E, XK_Delete},
    {0x60, XK_KP_0}, {0x61, XK_KP_1}, {0x62, XK_KP_2}, {0x63, XK_KP_3}, {0x64, XK_KP_4}, {0x65, XK_KP_5},
    {0x66, XK_KP_6}, {0x67, XK_KP_7}, {0x68, XK_KP_8}, {0x69, XK_KP_9}, {0x6A, XK_KP_Multiply},
    {0x6B, XK_KP_Add}, {0x6D, XK_KP_Subtract}, {0x6E, XK_KP_Decimal}, {0x6F, XK_KP_Divide},
    {0xAD, XF86XK_AudioMute}, {0xAE, XF86XK_AudioLowerVolume}, {0xAF, XF86XK_AudioRaiseVolume},
    {0xB0, XF86XK_AudioNext}, {0xB1, XF86XK_AudioPrev}, {0xB2, XF86XK_AudioStop}, {0xB3, XF86XK_AudioPlay},
    {0xBA, XK_semicolon}, {0xBB, XK_equal}, {0xBC, XK_comma}, {0xBD, XK_minus}, {0xBE, XK_period},
    {0xBF, XK_slash}, {0xC0, XK_grave}, {0xDB, XK_bracketleft}, {0xDC, XK_backslash},
    {0xDD, XK_bracketright}, {0xDE, XK_apostrophe},
};

// Builds the state field of a key event, which describes modifiers and buttons as held without
// pressing them. X numbers the middle button 2 and the right one 3. ModShift with ModAlt gives 1 |
// 8 = 9.
uint16_t stateOf(unsigned modifiers) {
  uint16_t state = 0;
  if (modifiers & ModShift) state |= XCB_MOD_MASK_SHIFT;
  if (modifiers & ModAlt) state |= XCB_MOD_MASK_1;
  if (modifiers & ModControl) state |= XCB_MOD_MASK_CONTROL;
  if (modifiers & ModLeftButton) state |= XCB_BUTTON_MASK_1;
  if (modifiers & ModRightButton) state |= XCB_BUTTON_MASK_3;
  if (modifiers & ModMiddleButton) state |= XCB_BUTTON_MASK_2;
  return state;
}

// Sends a synthetic event straight to the window, whichever window has the focus. With propagation
// on, it climbs to an ancestor if no client selected this event type on the window itself. The
// server marks such events as sent, and some programs ignore them.
bool sendKeyEvent(const Connection& c, xcb_window_t window, uint8_t type, xcb_keycode_t code, uint16_t state) {
  xcb_key_press_event_t event{};
  event.response_type = type;
  event.detail = code;
  event.time = XCB_CURRENT_TIME;
  event.root = c.root();
  event.event = window;
  event.child = XCB_NONE;
  event.same_screen = 1;
  event.state = state;
  const uint32_t mask = type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE;
  return checked(c, xcb_send_event_checked(c.get(), 1, window, mask, reinterpret_cast<const char*>(&event)));
}

bool dpmsCapable(const Connection& c) {
  // The reply belongs to the connection's cache and must not be freed, unlike the others here.
  // Presence is tested first because xcb shuts the connection down when a request uses an absent
  // extension.
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c.get(), &xcb_dpms_id);
  if (!extension || !extension->present) return false;
  std::unique_ptr<xcb_dpms_capable_reply_t, decltype(&std::free)> capable(
      xcb_dpms_capable_reply(c.get(), xcb_dpms_capable(c.get()), nullptr), &std::free);
  return capable && capable->capable;
}

// DPMS where the display has it (forcing a level needs DPMS enabled); elsewhere the core screen saver,
// which blanks the screen and wakes it again.
bool setMonitorPower(bool on) {
  Connection c;
  if (!c) return false;
  if (dpmsCapable(c)) {
    // Left unchecked: the checked request that follows sends it along and decides the result.
    xcb_dpms_enable(c.get());
    return checked(c, xcb_dpms_force_level_checked(c.get(), on ? XCB_DPMS_DPMS_MODE_ON : XCB_DPMS_DPMS_MODE_STANDBY));
  }
  return checked(c, xcb_force_screen_saver_checked(c.get(), on ? XCB_SCREEN_SAVER_RESET : XCB_SCREEN_SAVER_ACTIVE));
}

// The keyboard extension is reached through Xlib, which has the repeat-rate calls ready.
class XlibDisplay {
 public:
  XlibDisplay() : display_(std::getenv("DISPLAY") ? XOpenDisplay(nullptr) : nullptr) {}
  ~XlibDisplay() {
    if (display_) XCloseDisplay(display_);
  }
  XlibDisplay(const XlibDisplay&) = delete;
  XlibDisplay& operator=(const XlibDisplay&) = delete;
  Display* get() const { return display_; }

 private:
  Display* display_;
};

constexpr double kSlowestRate = 2.5;  // repeats a second at speed 0
constexpr double kFastestRate = 30.0;  // at speed 31

}  // namespace

// Opens a real connection and closes it again, so it costs more than a look at DISPLAY.
bool displayAvailable() { return static_cast<bool>(Connection()); }

// Lists windows from top to bottom. The window manager's list is preferred; without one the
// children of the root window are used, which can include windows that are not application
// windows.
std::vector<WindowInfo> topLevelWindows() {
  Connection c;
  if (!c) return {};
  std::vector<xcb_window_t> windows =
      windowList(c.property(c.root(), c.atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW));
  if (windows.empty()) windows = rootChildren(c);
  std::reverse(windows.begin(), windows.end());  // both lists run bottom to top
  std::vector<WindowInfo> result;
  for (xcb_window_t window : windows) {
    WindowInfo info = describe(c, window);
    if (info.id) result.push_back(std::move(info));
  }
  return result;
}

WindowInfo windowInfo(WindowId window) {
  Connection c;
  return c ? describe(c, window) : WindowInfo{};
}

bool windowExists(WindowId window) {
  Connection c;
  return c && c.exists(window);
}

// Viewable means the window and all its ancestors are mapped. Since a minimized window may stay
// mapped, the window manager's hidden state is checked as well. A window covered by others still
// counts as visible.
bool windowVisible(WindowId window) {
  Connection c;
  if (!c || window == 0) return false;
  std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
      xcb_get_window_attributes_reply(c.get(), xcb_get_window_attributes(c.get(), window), nullptr), &std::free);
  if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return false;
  const xcb_atom_t hidden = c.atom("_NET_WM_STATE_HIDDEN");
  const std::string states = c.property(window, c.atom("_NET_WM_STATE"), XCB_ATOM_ATOM);
  for (size_t at = 0; at + sizeof(xcb_atom_t) <= states.size(); at += sizeof(xcb_atom_t)) {
    xcb_atom_t state = XCB_ATOM_NONE;
    // Copied out because the bytes of the string need not be aligned for an atom.
    std::memcpy(&state, states.data() + at, sizeof state);
    if (state == hidden) return false;
  }
  return true;
}

bool moveWindow(WindowId window, int x, int y, int width, int height) {
  Connection c;
  // X rejects a zero width or height, and a negative size would turn into a huge unsigned one.
  if (!c || !c.exists(window) || width <= 0 || height <= 0) return false;
  // The values must follow the order of the mask bits: x, y, width, height. A negative position
  // survives the cast: -10 becomes 0xFFFFFFF6, and its low 16 bits read as -10 again.
  const uint32_t values[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(width),
                             static_cast<uint32_t>(height)};
  const uint16_t mask = XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
  return checked(c, xcb_configure_window_checked(c.get(), window, mask, values));
}

bool windowRect(WindowId window, WindowRect& rect) {
  Connection c;
  if (!c || !c.exists(window)) return false;
  std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
      xcb_get_geometry_reply(c.get(), xcb_get_geometry(c.get(), window), nullptr), &std::free);
  // The geometry gives a position relative to the parent, often a frame made by the window
  // manager. Translating the point 0,0 gives the root position instead. Width and height are the
  // window's own, without such a frame, and rect stays untouched on failure.
  std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> origin(
      xcb_translate_coordinates_reply(c.get(), xcb_translate_coordinates(c.get(), window, c.root(), 0, 0), nullptr),
      &std::free);
  if (!geometry || !origin) return false;
  rect = {origin->dst_x, origin->dst_y, geometry->width, geometry->height};
  return true;
}

namespace {

// A request to the window manager (EWMH): a client message to the root window about `window`.
void askWindowManager(const Connection& c, xcb_window_t window, const char* message, uint32_t data0, uint32_t data1 = 0,
                      uint32_t data2 = 0) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = c.atom(message);
  event.data.data32[0] = data0;
  event.data.data32[1] = data1;
  event.data.data32[2] = data2;
  if (event.type == XCB_ATOM_NONE) return;
  // The root window with these two masks is where EWMH window managers listen. The request is only
  // queued and its outcome unknown, so the caller must flush, or make a call that waits for a
  // reply, before the connection closes.
  xcb_send_event(c.get(), 0, c.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
}

constexpr uint32_t kSourcePager = 2;  // EWMH source indication: a pager-like program acts for the user

}  // namespace

bool raiseWindow(WindowId window) {
  Connection c;
  if (!c || !c.exists(window)) return false;
  const uint32_t above[] = {XCB_STACK_MODE_ABOVE};
  // Done directly as well as through the message below, so it also works without an EWMH window
  // manager. The result reflects this request alone.
  const bool done = checked(c, xcb_configure_window_checked(c.get(), window, XCB_CONFIG_WINDOW_STACK_MODE, above));
  askWindowManager(c, window, "_NET_RESTACK_WINDOW", kSourcePager, XCB_NONE, XCB_STACK_MODE_ABOVE);
  // Closing the connection does not send queued requests; without the flush the message above
  // could be lost.
  xcb_flush(c.get());
  return done;
}

bool showWindow(WindowId window) {
  Connection c;
  if (!c || !c.exists(window)) return false;
  // Mapping comes first, so that the activation request refers to a mapped window.
  const bool done = checked(c, xcb_map_window_checked(c.get(), window));
  askWindowManager(c, window, "_NET_ACTIVE_WINDOW", kSourcePager, XCB_CURRENT_TIME);
  xcb_flush(c.get());
  return done;
}

// False can still be followed by a focus change: for a window that is not viewable the activation
// request has gone out, but the direct focus request is skipped.
bool focusWindow(WindowId window) {
  Connection c;
  if (!c || !c.exists(window)) return false;
  askWindowManager(c, window, "_NET_ACTIVE_WINDOW", kSourcePager, XCB_CURRENT_TIME);
  // Focus on an unmapped window is an X error; the manager's activation above covers that case.
  std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
      xcb_get_window_attributes_reply(c.get(), xcb_get_window_attributes(c.get(), window), nullptr), &std::free);
  if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return false;
  // If the window later stops being viewable, the server hands the focus to its parent.
  return checked(c, xcb_set_input_focus_checked(c.get(), XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME));
}

WindowId focusedWindow() {
  Connection c;
  if (!c) return 0;
  std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> focus(
      xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr), &std::free);
  // The values 0 (none) and 1 (pointer root) are not windows, so both become 0. The window
  // returned can be a child inside an application window.
  return focus && focus->focus > XCB_INPUT_FOCUS_POINTER_ROOT ? focus->focus : 0;
}

// Letters map to the lower-case symbol, since Shift travels in the event state. Function keys are
// consecutive: 0x74 gives XK_F1 + 4, which is F5, and 0x87 gives F24. Zero means the key is
// unknown, and sendKey then refuses it.
uint32_t keySymbolOf(unsigned virtualKey) {
  if ((virtualKey >= '0' && virtualKey <= '9')) return XK_0 + (virtualKey - '0');
  if (virtualKey >= 'A' && virtualKey <= 'Z') return XK_a + (virtualKey - 'A');
  if (virtualKey >= 0x70 && virtualKey <= 0x87) return XK_F1 + (virtualKey - 0x70);
  for (const KeyName& key : kNamedKeys)
    if (key.virtualKey == virtualKey) return key.symbol;
  return 0;
}

bool sendKey(WindowId window, unsigned virtualKey, unsigned modifiers, int holdMs, bool /*extended*/) {
  // X11 key codes carry no "extended" flag: the symbol already tells the keypad keys apart.
  Connection c;
  if (!c || !c.exists(window)) return false;
  const uint32_t symbol = keySymbolOf(virtualKey);
  if (!symbol) return false;
  std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(xcb_key_symbols_alloc(c.get()),
                                                                                &xcb_key_symbols_free);
  std::unique_ptr<xcb_keycode_t, decltype(&std::free)> codes(xcb_key_symbols_get_keycode(symbols.get(), symbol),
                                                             &std::free);
  // The list ends with XCB_NO_SYMBOL, so finding it first means the current layout has no such
  // key. Otherwise the first key code is used for both press and release.
  if (!codes || *codes == XCB_NO_SYMBOL) return false;
  const uint16_t state = stateOf(modifiers);
  if (!sendKeyEvent(c, window, XCB_KEY_PRESS, *codes, state)) return false;
  // Blocks the calling thread while the key counts as held, with the connection kept open for the
  // release.
  if (holdMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
  return sendKeyEvent(c, window, XCB_KEY_RELEASE, *codes, state);
}

bool monitorOn() { return setMonitorPower(true); }
bool monitorLowPower() { return setMonitorPower(false); }

// Speeds are evenly spaced in repeats a second, not in milliseconds. Speed 0 gives 1000 / 2.5 =
// 400 ms, speed 15 about 15.8 a second or 63 ms, and speed 31 gives 33 ms. Values outside 0 to 31
// are clamped.
int repeatIntervalMsForSpeed(int speed) {
  speed = std::clamp(speed, 0, 31);
  const double rate = kSlowestRate + speed * (kFastestRate - kSlowestRate) / 31.0;
  return static_cast<int>(std::lround(1000.0 / rate));
}

// The inverse of repeatIntervalMsForSpeed, rounded to the nearest speed: 63 ms is about 15.87 a
// second, which gives 15.07 and so 15. Intervals beyond the scale go to its ends: 1000 ms gives 0
// and 10 ms gives 31. The first test also avoids a division by zero.
int speedForRepeatIntervalMs(int intervalMs) {
  if (intervalMs <= 0) return 31;
  const double rate = 1000.0 / intervalMs;
  const double speed = (rate - kSlowestRate) * 31.0 / (kFastestRate - kSlowestRate);
  return std::clamp(static_cast<int>(std::lround(speed)), 0, 31);
}

// Returns -1 on failure, because 0 is a valid speed. setKeyboardRepeatSpeed refuses negative
// values, so passing that -1 on changes nothing.
int keyboardRepeatSpeed() {
  XlibDisplay display;
  if (!display.get()) return -1;
  unsigned delay = 0;
  unsigned interval = 0;
  if (!XkbGetAutoRepeatRate(display.get(), XkbUseCoreKbd, &delay, &interval)) return -1;
  return speedForRepeatIntervalMs(static_cast<int>(interval));
}

bool setKeyboardRepeatSpeed(int speed) {
  XlibDisplay display;
  if (!display.get() || speed < 0) return false;
  unsigned delay = 0;
  unsigned interval = 0;
  // The rate is set as a pair, so the current delay is read first and written back unchanged. A
  // speed above 31 ends up as 31.
  if (!XkbGetAutoRepeatRate(display.get(), XkbUseCoreKbd, &delay, &interval)) return false;
  const bool done = XkbSetAutoRepeatRate(display.get(), XkbUseCoreKbd, delay,
                                         static_cast<unsigned>(repeatIntervalMsForSpeed(speed)));
  // Sends the buffered request and waits until the server has processed it.
  XSync(display.get(), False);
  return done;
}

// Gives the exact pair in milliseconds, for use with writeRepeatRate. Going through a speed would
// lose detail: 25 ms becomes speed 31, which sets 33 ms. On failure the contents of rate should
// not be used.
bool readRepeatRate(RepeatRate& rate) {
  XlibDisplay display;
  return display.get() && XkbGetAutoRepeatRate(display.get(), XkbUseCoreKbd, &rate.delayMs, &rate.intervalMs);
}

// Writes both values as given, without clamping or a check of their range.
bool writeRepeatRate(const RepeatRate& rate) {
  XlibDisplay display;
  if (!display.get()) return false;
  const bool done = XkbSetAutoRepeatRate(display.get(), XkbUseCoreKbd, rate.delayMs, rate.intervalMs);
  XSync(display.get(), False);
  return done;
}

}  // namespace platform::desktop
