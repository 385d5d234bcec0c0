// The other media player's command set on the test display: its window is found by its class (a
// setting), shown when hidden, and sent the command's key.
#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QLineEdit>

#include <cstring>

#include "TestEnvironment.h"
#include "platform/desktop/X11Desktop.h"
#include "tests/player/remote/RemoteFixture.h"

namespace {

using namespace remotetest;

// A withdrawn (never shown) top-level window of a class, hearing its key events.
class OtherPlayerWindow {
 public:
  explicit OtherPlayerWindow(const std::string& className) {
    connection_ = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    const uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 160, 90, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &events);
    const std::string wmClass = className + '\0' + className + '\0';
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(wmClass.size()), wmClass.data());
    xcb_flush(connection_);
  }
  ~OtherPlayerWindow() {
    xcb_destroy_window(connection_, window_);
    xcb_disconnect(connection_);
  }
  platform::desktop::WindowId id() const { return window_; }

  // Key presses received so far, as key symbols' key codes.
  std::vector<xcb_keycode_t> presses() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      if ((event->response_type & 0x7f) == XCB_KEY_PRESS)
        presses_.push_back(reinterpret_cast<xcb_key_press_event_t*>(event)->detail);
      std::free(event);
    }
    return presses_;
  }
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
  xcb_window_t window_;
  std::vector<xcb_keycode_t> presses_;
};

TEST_F(RemoteTest, AHiddenOtherPlayerIsShownAndGetsTheKey) {
  REQUIRE_X11();
  OtherPlayerWindow other("MPlayer");
  EXPECT_FALSE(platform::desktop::windowVisible(other.id()));
  table({{32, codeText(kCodeA)}, {39, codeText(kCodeB)}});  // "Pause" (space), "+10 sec." (right arrow)
  startWithPort();
  replayEdges(press(kCodeA));
  QTRY_COMPARE(other.presses(), std::vector<xcb_keycode_t>{other.keycodeOf(XK_space)});
  EXPECT_TRUE(platform::desktop::windowVisible(other.id()));
  QTest::qWait(450);
  replayEdges(press(kCodeB));
  QTRY_COMPARE(other.presses().size(), 2u);
  EXPECT_EQ(other.presses()[1], other.keycodeOf(XK_Right));
}

TEST_F(RemoteTest, TheOtherPlayersWindowClassIsASetting) {
  REQUIRE_X11();
  OtherPlayerWindow mplayer("MPlayer");
  OtherPlayerWindow mpv("mpv");
  table({{30, codeText(kCodeA)}});  // "Play": P
  TFormMyLirano& f = startWithPort("on", "mpv");
  replayEdges(press(kCodeA));
  QTRY_COMPARE(mpv.presses(), std::vector<xcb_keycode_t>{mpv.keycodeOf(XK_p)});
  EXPECT_TRUE(mplayer.presses().empty());
  EXPECT_FALSE(platform::desktop::windowVisible(mplayer.id()));
  // The settings page shows and keeps it.
  openSettings(f);
  EXPECT_EQ(f.ed_playerClass->text(), "mpv");
  QTest::mouseClick(f.BordOk, Qt::LeftButton);
  closeForm();
  EXPECT_EQ(settingsLines().value(14), "1^" + terminal + "^on^mpv^");
}

}  // namespace
