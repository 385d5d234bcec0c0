// The desktop layer against a real X server (Xvfb): a window made here with a class and process id is
// found, moved, and receives the keys sent to it; DPMS and the keyboard repeat rate answer.
#include "platform/desktop/X11Desktop.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <vector>

#include "TestEnvironment.h"

namespace {

using namespace platform::desktop;

// A plain top-level window with WM_CLASS, a caption and _NET_WM_PID, as a program would make it.
class TestWindow {
 public:
  // Each window has its own X connection and so acts as a separate client. With mapped set to
  // false it stays hidden until something maps it.
  explicit TestWindow(const std::string& className, const std::string& caption, bool mapped = true) {
    connection_ = xcb_connect(nullptr, nullptr);
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    // The server delivers events to a client by the mask it selected, so nextKeyEvent depends on
    // both key masks being set here.
    const uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0, 120, 80, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_EVENT_MASK, &events);
    // WM_CLASS holds the instance name and the class name, each ended by a null byte. For "A" this
    // gives the four bytes A, 0, A, 0, and size() counts the nulls as well.
    const std::string wmClass = className + '\0' + className + '\0';
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(wmClass.size()), wmClass.data());
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(caption.size()), caption.data());
    const uint32_t pid = static_cast<uint32_t>(getpid());
    // _NET_WM_PID is not one of the predefined atoms, so its number has to be asked from the
    // server first.
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    if (mapped) xcb_map_window(connection_, window_);
    // Requests wait in the connection's buffer, and without the flush other clients might not see
    // the window yet.
    xcb_flush(connection_);
  }

  // A window is viewable only when it and all its ancestors are mapped. A failed request gives a
  // null reply, which counts as not viewable.
  bool viewable() {
    auto reply = xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window_), nullptr);
    const bool result = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return result;
  }

  // The root's children from the bottom of the stacking order to the top.
  std::vector<xcb_window_t> stacking() {
    auto tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, screen_->root), nullptr);
    // The child list lies inside the reply, so it is copied before the reply is freed.
    std::vector<xcb_window_t> children(xcb_query_tree_children(tree), xcb_query_tree_children(tree) + xcb_query_tree_children_length(tree));
    std::free(tree);
    return children;
  }
  ~TestWindow() {
    xcb_destroy_window(connection_, window_);
    xcb_disconnect(connection_);
  }

  WindowId id() const { return window_; }

  xcb_atom_t atom(const char* name) {
    // The 0 means that the atom is created when the server does not know the name yet.
    auto reply = xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
    xcb_atom_t result = reply->atom;
    std::free(reply);
    return result;
  }

  struct Geometry {
    int x, y, width, height;
  };
  // The position is relative to the parent, which is the root window unless a window manager has
  // put the window into a frame.
  Geometry geometry() {
    auto reply = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window_), nullptr);
    Geometry g{reply->x, reply->y, reply->width, reply->height};
    std::free(reply);
    return g;
  }

  // The next key event delivered to the window (press or release).
  std::unique_ptr<xcb_key_press_event_t, decltype(&std::free)> nextKeyEvent() {
    // This waits without a time limit and ends with null only when the connection breaks, so call
    // it only when a key event is due. Other events, such as the notice of mapping, are freed and
    // skipped.
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection_)) {
      // The top bit marks events sent by another client. Masking it off makes a sent key press,
      // 0x82, equal to XCB_KEY_PRESS, which is 2.
      const uint8_t type = event->response_type & 0x7f;
      if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE)
        return {reinterpret_cast<xcb_key_press_event_t*>(event), &std::free};
      std::free(event);
    }
    return {nullptr, &std::free};
  }

  // Gives the first keycode that carries the symbol, or 0 when the keyboard has none; real
  // keycodes start at 8.
  xcb_keycode_t keycodeOf(uint32_t symbol) {
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection_);
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, symbol);
    const xcb_keycode_t code = codes ? *codes : 0;
    std::free(codes);
    xcb_key_symbols_free(symbols);
    return code;
  }

 private:
  xcb_connection_t* connection_;
  // Points into the setup data owned by the connection, so it must not be used after
  // xcb_disconnect.
  xcb_screen_t* screen_;
  xcb_window_t window_;
};

TEST(X11Desktop, FindsAWindowByClassAndProcessAndMovesIt) {
  REQUIRE_X11();
  TestWindow window("lirano.test.Finder", "Finder caption");
  bool found = false;
  for (const WindowInfo& info : topLevelWindows()) {
    // Other clients may have windows on the same display, so only the one made here is checked.
    if (info.id != window.id()) continue;
    found = true;
    EXPECT_EQ(info.className, "lirano.test.Finder");
    EXPECT_EQ(info.caption, "Finder caption");
    EXPECT_EQ(info.pid, static_cast<uint32_t>(getpid()));
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(windowInfo(window.id()).pid, static_cast<uint32_t>(getpid()));

  // The geometry is read over the window's own connection, so the move must have taken effect by
  // the time moveWindow returns.
  ASSERT_TRUE(moveWindow(window.id(), 25, 35, 300, 66));
  const auto g = window.geometry();
  EXPECT_EQ(g.x, 25);
  EXPECT_EQ(g.y, 35);
  EXPECT_EQ(g.width, 300);
  EXPECT_EQ(g.height, 66);

  EXPECT_FALSE(moveWindow(0, 0, 0, 10, 10));
  EXPECT_FALSE(windowExists(0x7fffff00));
}

// What the player needs to dock another window: its rectangle, showing a hidden window, raising it
// over another, and giving the focus back.
TEST(X11Desktop, ShowsRaisesFocusesAndMeasuresWindows) {
  REQUIRE_X11();
  // Made first and left unmapped, so it starts hidden and beneath the second window.
  TestWindow lower("lirano.test.Lower", "lower", false);
  TestWindow upper("lirano.test.Upper", "upper");
  EXPECT_FALSE(lower.viewable());
  ASSERT_TRUE(showWindow(lower.id()));
  EXPECT_TRUE(lower.viewable());

  // Mapping alone does not restack: the window made first stays below until it is raised.
  auto position = [&](WindowId id) {
    // The index grows towards the top of the stack. An id that is not among the root's children
    // gives the length of the list.
    const auto order = upper.stacking();
    return std::find(order.begin(), order.end(), id) - order.begin();
  };
  // Raising the upper window first fixes the starting order, so the raise of the lower one has to
  // change it.
  ASSERT_TRUE(raiseWindow(upper.id()));
  EXPECT_LT(position(lower.id()), position(upper.id()));
  ASSERT_TRUE(raiseWindow(lower.id()));
  EXPECT_GT(position(lower.id()), position(upper.id()));

  ASSERT_TRUE(moveWindow(lower.id(), 40, 50, 200, 100));
  WindowRect rect;
  ASSERT_TRUE(windowRect(lower.id(), rect));
  EXPECT_EQ(rect, (WindowRect{40, 50, 200, 100}));

  // The focus goes to one window and then to the other, so the second check cannot pass on a focus
  // that was already there.
  ASSERT_TRUE(focusWindow(upper.id()));
  EXPECT_EQ(focusedWindow(), upper.id());
  ASSERT_TRUE(focusWindow(lower.id()));
  EXPECT_EQ(focusedWindow(), lower.id());

  // Missing windows: every call says so.
  TestWindow hidden("lirano.test.Hidden", "hidden", false);
  EXPECT_FALSE(focusWindow(hidden.id())) << "an unmapped window cannot take the focus";
  const WindowId missing = 0x7fffff00;
  EXPECT_FALSE(windowRect(missing, rect));
  EXPECT_FALSE(raiseWindow(missing));
  EXPECT_FALSE(showWindow(missing));
  EXPECT_FALSE(focusWindow(missing));
}

TEST(X11Desktop, SendsKeyPressAndReleaseWithModifiers) {
  REQUIRE_X11();
  TestWindow window("lirano.test.Keys", "Keys");
  // The assertion matters for what follows: if nothing was sent, nextKeyEvent would wait forever.
  ASSERT_TRUE(sendKey(window.id(), 'P', ModControl | ModShift, 5, false));
  // The keycode is looked up by the lower-case symbol; a keycode stands for the physical key, so P
  // and p share it.
  const xcb_keycode_t expected = window.keycodeOf(XK_p);
  auto press = window.nextKeyEvent();
  ASSERT_TRUE(press);
  EXPECT_EQ(press->response_type & 0x7f, XCB_KEY_PRESS);
  EXPECT_EQ(press->detail, expected);
  // Exact equality also rules out any further modifier: Control is 4 and Shift is 1, so the state
  // must be 5.
  EXPECT_EQ(press->state, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT);
  auto release = window.nextKeyEvent();
  ASSERT_TRUE(release);
  EXPECT_EQ(release->response_type & 0x7f, XCB_KEY_RELEASE);
  EXPECT_EQ(release->detail, expected);

  EXPECT_FALSE(sendKey(window.id(), 0xFF, 0, 0, false));  // no such key
  EXPECT_FALSE(sendKey(0x7fffff00, 'A', 0, 0, false));   // no such window
}

TEST(X11Desktop, KeyboardRepeatSpeedRoundTrips) {
  REQUIRE_X11();
  // The repeat rate belongs to the server and is shared by its clients, so it is remembered here
  // and put back at the end.
  const int saved = keyboardRepeatSpeed();
  ASSERT_GE(saved, 0);
  for (int speed : {0, 4, 31}) {
    ASSERT_TRUE(setKeyboardRepeatSpeed(speed));
    EXPECT_EQ(keyboardRepeatSpeed(), speed);
  }
  setKeyboardRepeatSpeed(saved);
}

// Pure arithmetic that needs no display. The intervals must fall strictly from 400 ms at speed 0
// to 33 ms at speed 31, because two speeds with the same interval could not both be converted
// back.
TEST(X11Desktop, RepeatScaleIsMonotonicAndInvertible) {
  EXPECT_EQ(repeatIntervalMsForSpeed(0), 400);  // 2.5 a second
  EXPECT_EQ(repeatIntervalMsForSpeed(31), 33);  // 30 a second
  for (int speed = 0; speed <= 31; ++speed) {
    EXPECT_EQ(speedForRepeatIntervalMs(repeatIntervalMsForSpeed(speed)), speed);
    if (speed > 0) {
      EXPECT_LT(repeatIntervalMsForSpeed(speed), repeatIntervalMsForSpeed(speed - 1));
    }
  }
}

// Whether the screen is blanked, as the MIT-SCREEN-SAVER extension reports it.
bool screenBlanked() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  auto* reply = xcb_screensaver_query_info_reply(c, xcb_screensaver_query_info(c, root), nullptr);
  // Without a reply the answer is false, the same as for a screen that is on.
  const bool blanked = reply && reply->state == XCB_SCREENSAVER_STATE_ON;
  std::free(reply);
  xcb_disconnect(c);
  return blanked;
}

TEST(X11Desktop, MonitorLowPowerBlanksTheScreenAndMonitorOnWakesIt) {
  REQUIRE_X11();
  ASSERT_TRUE(monitorLowPower());
  // Seeing the blanked state first shows that the query works, which gives the later false its
  // meaning.
  EXPECT_TRUE(screenBlanked());
  ASSERT_TRUE(monitorOn());
  EXPECT_FALSE(screenBlanked());
}

}  // namespace
