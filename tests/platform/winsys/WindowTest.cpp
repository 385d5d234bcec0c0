// A real window on the X server (Xvfb): its class for other programs, clicks through XTest,
// sizes and moves made from outside, tracking limits, and the pixels it presents.
#include <gtest/gtest.h>

#include <QWindow>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "QtApp.h"
#include "TestEnvironment.h"
#include "platform/winsys/WindowEvents.h"

namespace platform::winsys {
namespace {

// The fixture opens its own connection to the X server beside the one Qt uses, so it can act on
// the window as another program would: faking input, moving it and reading its pixels. The window
// under test records each callback in plain fields. Effects that travel through the server arrive
// later, so the tests wait on those fields or on the window's state, with the event loop running,
// before they compare values. Calls made directly on the window, such as closing it, are checked
// at once.
struct Press {
  int32_t x, y, clicks;
  bool right;
};

// The skinned window's way of answering hit tests: a sizer strip at the right edge, a client
// square at the top left, caption everywhere else.
class RecordingWindow : public WindowEvents {
 public:
  bool onCreate() override {
    ++creates;
    return true;
  }
  bool onSize(int32_t w, int32_t h) override {
    lastWidth = w, lastHeight = h;
    return true;
  }
  bool onMove(int32_t x, int32_t y) override {
    lastX = x, lastY = y, ++moves;
    return true;
  }
  // The faked clicks are sent with no modifier key held, so 0 is expected here.
  bool onButtonDown(int32_t x, int32_t y, int32_t clicks, int32_t modifiers) override {
    EXPECT_EQ(modifiers, 0);
    presses.push_back({x, y, clicks, false});
    return handleButtons;
  }
  bool onButtonUp(int32_t, int32_t) override {
    ++releases;
    return true;
  }
  bool onRightButtonDown(int32_t x, int32_t y, int32_t clicks, int32_t) override {
    presses.push_back({x, y, clicks, true});
    return true;
  }
  // `closeHandled` decides what a close does: true keeps the window, false lets it be destroyed.
  bool onCommand(CommandCode code, int32_t) override {
    commands.push_back(code);
    return closeHandled;
  }
  // The point is in screen coordinates, as it is compared with `windowRect()`. The right and
  // bottom edges are exclusive: for a window from 100 to 300, the strip covers x from 292 to 299.
  bool hitSizer(int32_t x, int32_t y) override {
    const WinRect r = windowRect();
    return x >= r.right - 8 && x < r.right && y >= r.top && y < r.bottom;
  }
  bool hitClient(int32_t x, int32_t y) override {
    const WinRect r = windowRect();
    return x >= r.left && x < r.left + 30 && y >= r.top && y < r.top + 30;
  }
  // True for every point, so the sizer and client parts only have an effect if they are asked
  // before the caption.
  bool hitCaption(int32_t, int32_t) override { return true; }

  int creates = 0, moves = 0, releases = 0;
  int32_t lastWidth = 0, lastHeight = 0, lastX = 0, lastY = 0;
  std::vector<Press> presses;
  std::vector<CommandCode> commands;
  bool handleButtons = true;
  bool closeHandled = true;
};

// Returns what the command writes to standard output. If the pipe cannot be opened the result is
// empty, and the deleter is not called for a null pointer.
std::string run(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::array<char, 512> buffer{};
  while (pipe && fgets(buffer.data(), int(buffer.size()), pipe.get())) out += buffer.data();
  return out;
}

class X11Window : public ::testing::Test {
 protected:
  void SetUp() override {
    // This check comes before the application is made, since a QApplication on X11 needs a server
    // to connect to.
    REQUIRE_X11();
    winsystest::app();
    connection_ = xcb_connect(nullptr, nullptr);
    // `xcb_connect` returns an object even when it fails, so failure has to be queried separately.
    ASSERT_FALSE(xcb_connection_has_error(connection_));
    ASSERT_EQ(window_.create({100, 120, 300, 186}, 0x2035E), 0);
    window_.show(true);
    // Clicks and pixel reads need a window that is really on the screen, and showing it takes a
    // round trip through the server.
    ASSERT_TRUE(winsystest::waitFor([&] { return window_.nativeWindow()->isExposed(); }));
  }
  void TearDown() override {
    // Still null when `SetUp` ended before connecting, because `TearDown` runs then too.
    if (connection_) xcb_disconnect(connection_);
  }

  void fake(uint8_t type, uint8_t detail, int16_t x = 0, int16_t y = 0) {
    xcb_test_fake_input(connection_, type, detail, XCB_CURRENT_TIME, XCB_NONE, x, y, 0);
  }
  // A click at a window-relative point, delivered by the X server like a real one.
  void click(int x, int y, uint8_t button = 1) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const WinRect r = window_.windowRect();
    // The pointer moves first, as the server delivers a button press to the window under it. With
    // the window at (100, 120), the point (10, 12) becomes (110, 132) on the root window.
    xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, int16_t(r.left + x),
                        int16_t(r.top + y), 0);
    fake(XCB_BUTTON_PRESS, button);
    fake(XCB_BUTTON_RELEASE, button);
    // Requests are buffered on the client side; without the flush the server might not see the
    // click while the test waits.
    xcb_flush(connection_);
  }

  RecordingWindow window_;
  xcb_connection_t* connection_ = nullptr;
};

TEST_F(X11Window, HasTheClassOtherProgramsLookFor) {
  EXPECT_EQ(window_.creates, 1);
  // The preferred size starts as the size given to `create`: 300 - 100 by 186 - 120.
  EXPECT_EQ(window_.preferredWidth(), 200);
  EXPECT_EQ(window_.preferredHeight(), 66);
  const std::string xprop = run("xprop -id " + std::to_string(window_.x11WindowId()) + " WM_CLASS _NET_WM_PID");
  EXPECT_NE(xprop.find("WM_CLASS(STRING) = \"kafo::WindowEvents\", \"kafo::WindowEvents\""), std::string::npos)
      << xprop;
  EXPECT_NE(xprop.find("_NET_WM_PID(CARDINAL) = " + std::to_string(getpid())), std::string::npos) << xprop;
  EXPECT_EQ(window_.create({0, 0, 10, 10}, 0), kAlreadyHasWindow);
}

TEST_F(X11Window, ReceivesClicksWithWindowCoordinatesAndDoubleClicks) {
  click(10, 12);
  // The release follows the press, so once it is counted the press has been recorded as well.
  ASSERT_TRUE(winsystest::waitFor([&] { return window_.releases == 1; }));
  ASSERT_EQ(window_.presses.size(), 1u);
  EXPECT_EQ(window_.presses[0].x, 10);
  EXPECT_EQ(window_.presses[0].y, 12);
  EXPECT_EQ(window_.presses[0].clicks, 1);

  // on the caption part: a double click reaches the handler as clicks = 2
  click(100, 40);
  // Sent right after the first one at the same point, so the pair counts as a double click. The
  // point lies outside both the 30-pixel client square and the sizer strip, which starts at 192.
  click(100, 40);
  ASSERT_TRUE(winsystest::waitFor([&] { return window_.presses.size() == 3; }));
  EXPECT_EQ(window_.presses[1].clicks, 1);
  EXPECT_EQ(window_.presses[2].clicks, 2);
  EXPECT_EQ(window_.presses[2].x, 100);

  click(150, 30, 3);  // right button anywhere
  ASSERT_TRUE(winsystest::waitFor([&] { return window_.presses.size() == 4; }));
  EXPECT_TRUE(window_.presses[3].right);
  EXPECT_EQ(window_.presses[3].x, 150);
}

TEST_F(X11Window, FollowsSizesAndMovesMadeFromOutside) {
  // The values have to follow the order of the mask bits: x, y, width, height. The right and
  // bottom edges then come out as 400 + 300 and 300 + 100.
  const uint32_t values[] = {400, 300, 300, 100};
  xcb_configure_window(connection_, window_.x11WindowId(),
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                       values);
  xcb_flush(connection_);
  // Size and position are waited for separately, since they reach the window through two
  // callbacks.
  ASSERT_TRUE(winsystest::waitFor([&] { return window_.lastWidth == 300 && window_.lastHeight == 100; }));
  ASSERT_TRUE(winsystest::waitFor([&] { return window_.lastX == 400 && window_.lastY == 300; }));
  EXPECT_EQ(window_.windowRect(), (WinRect{400, 300, 700, 400}));
}

TEST_F(X11Window, TrackingLimitsReachTheWindowManagerHints) {
  window_.setTrackingLimits(200, 66, 400, 66);
  // The property is read again on each round because the hints reach the server some time after
  // the call. Equal minimum and maximum heights leave just the width free.
  ASSERT_TRUE(winsystest::waitFor([&] {
    const std::string hints = run("xprop -id " + std::to_string(window_.x11WindowId()) + " WM_NORMAL_HINTS");
    return hints.find("minimum size: 200 by 66") != std::string::npos &&
           hints.find("maximum size: 400 by 66") != std::string::npos;
  }));
}

TEST_F(X11Window, ClosingAsksTheHandlerFirst) {
  window_.nativeWindow()->close();
  EXPECT_EQ(window_.commands, (std::vector<CommandCode>{kCloseCommand}));
  EXPECT_TRUE(window_.hasWindow()) << "a handled close leaves the window to its owner";
  window_.closeHandled = false;
  window_.nativeWindow()->close();
  EXPECT_FALSE(window_.hasWindow()) << "an unhandled close destroys the window";
  EXPECT_EQ(window_.create({10, 10, 210, 76}, 0x200), 0) << "and the object can make a new one";
}

TEST_F(X11Window, PresentedPixelsAppearOnTheScreen) {
  std::vector<uint32_t> pixels(200 * 66, 0xFF204080u);
  // The second argument is the length of a row in bytes: 200 pixels of 4 bytes each.
  window_.present(reinterpret_cast<const uint8_t*>(pixels.data()), 200 * 4, 200, 66);
  ASSERT_TRUE(winsystest::waitFor([&] {
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_.x11WindowId(), 50, 30, 1, 1, ~0u), nullptr);
    bool match = false;
    // The reply is null if the request failed, so that round counts as no match and the next one
    // tries again.
    if (image && xcb_get_image_data_length(image) >= 4) {
      uint32_t pixel = 0;
      std::memcpy(&pixel, xcb_get_image_data(image), 4);
      // The top byte is masked off, so only the three colour bytes are compared.
      match = (pixel & 0xFFFFFF) == 0x204080;
    }
    // xcb replies are allocated with malloc and belong to the caller; `free` accepts null too.
    free(image);
    return match;
  }));
}

TEST_F(X11Window, LayeredFlagStaysWithoutACompositor) {
  // The flag records what was asked for, while `isLayered()` tells whether it is in effect.
  EXPECT_TRUE(window_.flags() & style::kLayered);
  EXPECT_FALSE(window_.isLayered()) << "Xvfb runs no compositing manager";
}

TEST_F(X11Window, CreationClampsIntoTheScreensWorkArea) {
  const WinRect screen = workAreaFor({0, 0, 10, 10});
  RecordingWindow wide;
  ASSERT_EQ(wide.create({screen.right - 50, 10, screen.right + 150, 76}, style::kCustomFrame | style::kClampToWorkArea), 0);
  // The window is 200 wide and would end 150 past the right edge, so it moves left by 150 and
  // keeps its width.
  EXPECT_EQ(wide.windowRect(), (WinRect{screen.right - 200, 10, screen.right, 76}));
  RecordingWindow tooWide;
  ASSERT_EQ(tooWide.create({-100, 10, screen.right + 100, 76}, style::kCustomFrame | style::kClampToWorkArea), 0);
  // Too wide to fit by moving, so it is cut to span the work area from edge to edge.
  EXPECT_EQ(tooWide.windowRect().left, screen.left);
  EXPECT_EQ(tooWide.windowRect().right, screen.right);
}

TEST_F(X11Window, AdjustTakesThePreferredSizeAndStaysOnTheScreen) {
  const WinRect screen = workAreaFor({0, 0, 10, 10});
  window_.setWindowRect({screen.right - 210, 300, screen.right - 10, 366});
  // The move has to have arrived before `adjust()` is called, because this rectangle is the one it
  // should later return to.
  ASSERT_TRUE(winsystest::waitFor([&] { return window_.windowRect().left == screen.right - 210; }));
  window_.setPreferredSize(380, 66);
  window_.adjust();
  // Growing from 200 to 380 in place would end 170 past the screen, so the window also moves left
  // by 170, to `screen.right - 380`.
  ASSERT_TRUE(winsystest::waitFor([&] { return window_.windowRect() == WinRect{screen.right - 380, 300, screen.right, 366}; }))
      << window_.windowRect().left << " " << window_.windowRect().right;
  // already at its preferred size on the screen: it goes back where it was before
  window_.adjust();
  ASSERT_TRUE(winsystest::waitFor([&] { return window_.windowRect().width() == 200; }));
  // The remembered place returns with both its old width and its old left edge.
  EXPECT_EQ(window_.windowRect().left, screen.right - 210);
}

}  // namespace
}  // namespace platform::winsys
