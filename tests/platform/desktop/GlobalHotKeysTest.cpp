// Global hot keys on the test display: Alt + keypad key reaches the program that grabbed it, and a
// combination another client holds cannot be taken.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <QCoreApplication>
#include <QTest>

#include <cstdlib>
#include <memory>

#include "CoreApp.h"
#include "TestEnvironment.h"
#include "platform/desktop/GlobalHotKeys.h"

namespace {

using platform::desktop::GlobalHotKeys;

using testenv::coreApp;

// Presses and releases Alt + a key through the XTEST extension, as a user's keyboard would.
void pressAltWith(uint32_t keySymbol) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);
  xcb_keycode_t* alt = xcb_key_symbols_get_keycode(symbols, 0xffe9);  // Alt_L
  xcb_keycode_t* key = xcb_key_symbols_get_keycode(symbols, keySymbol);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_test_fake_input(c, XCB_KEY_PRESS, alt[0], XCB_CURRENT_TIME, root, 0, 0, 0);
  xcb_test_fake_input(c, XCB_KEY_PRESS, key[0], XCB_CURRENT_TIME, root, 0, 0, 0);
  xcb_test_fake_input(c, XCB_KEY_RELEASE, key[0], XCB_CURRENT_TIME, root, 0, 0, 0);
  xcb_test_fake_input(c, XCB_KEY_RELEASE, alt[0], XCB_CURRENT_TIME, root, 0, 0, 0);
  xcb_flush(c);
  std::free(alt);
  std::free(key);
  xcb_key_symbols_free(symbols);
  xcb_disconnect(c);
}

TEST(GlobalHotKeys, AltKeypadKeysReachTheirOwnerAndCannotBeTakenTwice) {
  REQUIRE_X11();
  coreApp();
  GlobalHotKeys keys;
  int pressed = 0;
  QObject::connect(&keys, &GlobalHotKeys::hotKeyPressed, [&](int id) { pressed = id; });
  // A player that an earlier test started may still be on its way out, holding its keys for a moment.
  ASSERT_TRUE(QTest::qWaitFor([&] { return keys.registerHotKey(1, GlobalHotKeys::KeypadAdd); }, 10000));
  ASSERT_TRUE(keys.registerHotKey(4, GlobalHotKeys::keypadDigit(3)));
  EXPECT_FALSE(keys.registerHotKey(1, GlobalHotKeys::KeypadSubtract)) << "an id is used once";

  GlobalHotKeys other;
  EXPECT_FALSE(other.registerHotKey(7, GlobalHotKeys::KeypadAdd)) << "another client holds it";
  EXPECT_FALSE(other.isRegistered(7));

  // A server that has just started may drop the first synthetic keys, so a key is pressed again
  // until its hot key arrives.
  const auto pressUntilReceived = [&](uint32_t key, int id) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      pressAltWith(key);
      if (QTest::qWaitFor([&] { return pressed == id; }, 500)) return true;
    }
    return false;
  };
  EXPECT_TRUE(pressUntilReceived(GlobalHotKeys::KeypadAdd, 1));
  EXPECT_TRUE(pressUntilReceived(GlobalHotKeys::keypadDigit(3), 4));

  keys.unregisterHotKey(1);
  EXPECT_TRUE(other.registerHotKey(7, GlobalHotKeys::KeypadAdd)) << "free again once let go";
}

TEST(GlobalHotKeys, WithoutADisplayNothingRegisters) {
  coreApp();
  const char* saved = std::getenv("DISPLAY");
  const std::string keep = saved ? saved : "";
  unsetenv("DISPLAY");
  GlobalHotKeys keys;
  EXPECT_FALSE(keys.registerHotKey(1, GlobalHotKeys::KeypadAdd));
  if (saved) setenv("DISPLAY", keep.c_str(), 1);
}

}  // namespace
