// Global hot keys: Alt + a key of the numeric pad, grabbed on the X11 root window, so they reach the
// program whichever window has the focus. A key another program holds already cannot be grabbed
// (registration fails, quietly). Without an X11 display every registration fails.
#pragma once

#include <QObject>

#include <cstdint>
#include <map>

class QSocketNotifier;
struct xcb_connection_t;

namespace platform::desktop {

class GlobalHotKeys : public QObject {
  Q_OBJECT

 public:
  // The keypad keys as X11 key symbols.
  static constexpr uint32_t KeypadAdd = 0xffab;
  static constexpr uint32_t KeypadSubtract = 0xffad;
  static uint32_t keypadDigit(int digit) { return 0xffb0 + static_cast<uint32_t>(digit); }

  explicit GlobalHotKeys(QObject* parent = nullptr);
  ~GlobalHotKeys() override;

  // Grabs Alt + `keySymbol` under `id`; false when there is no display, no such key, or another
  // program holds the combination.
  bool registerHotKey(int id, uint32_t keySymbol);
  void unregisterHotKey(int id);
  bool isRegistered(int id) const { return keys_.count(id) != 0; }

 signals:
  void hotKeyPressed(int id);

 private:
  struct Grab {
    uint8_t keycode;
  };
  void readEvents();
  bool grab(uint8_t keycode, bool on);

  xcb_connection_t* connection_ = nullptr;
  uint32_t root_ = 0;
  QSocketNotifier* notifier_ = nullptr;
  std::map<int, Grab> keys_;
};

}  // namespace platform::desktop
