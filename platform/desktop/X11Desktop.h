// The desktop's windows and devices through X11: top-level windows by class and process, moving and
// sizing them, keys sent to a window, monitor power and the keyboard's repeat speed.
// Where no X11 display can be reached every call reports failure (0, false, -1, empty) and does nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::desktop {

using WindowId = uint32_t;  // an X11 window; 0 is none

struct WindowInfo {
  WindowId id = 0;
  std::string instanceName;  // first part of WM_CLASS
  std::string className;     // second part of WM_CLASS
  std::string caption;       // _NET_WM_NAME, else WM_NAME
  uint32_t pid = 0;          // _NET_WM_PID, 0 when the window does not say
};

// True when an X11 display can be reached.
bool displayAvailable();

// Top-level windows, topmost first. With a window manager: its client list in stacking order;
// without one: the children of the root window.
std::vector<WindowInfo> topLevelWindows();

// Details of one window; `id` is 0 in the result when the window does not exist.
WindowInfo windowInfo(WindowId window);

bool windowExists(WindowId window);

// A window the user can see: mapped (viewable) and not minimised.
bool windowVisible(WindowId window);

// Moves and sizes a window (a configure request, which a window manager may adjust).
bool moveWindow(WindowId window, int x, int y, int width, int height);

// Where a window is on the screen (its origin relative to the root window) and its size.
struct WindowRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const WindowRect&) const = default;
};

// False when the window does not exist.
bool windowRect(WindowId window, WindowRect& rect);

// Puts a window at the top of the stacking order (and asks a window manager to do the same).
bool raiseWindow(WindowId window);

// Maps a window that is hidden (withdrawn or iconified); a shown window stays as it is.
bool showWindow(WindowId window);

// Gives a window the keyboard focus (and asks a window manager to make it the active window).
bool focusWindow(WindowId window);

// The window that has the keyboard focus, 0 when none or unknown.
WindowId focusedWindow();

// Modifier bits as the player's command table stores them.
enum KeyModifier : unsigned {
  ModShift = 1,
  ModAlt = 2,
  ModControl = 4,
  ModLeftButton = 8,
  ModRightButton = 16,
  ModMiddleButton = 32,
};

// The X11 key symbol of a virtual key code as the player's command table stores them (the classic
// desktop key codes: 0x41 'A', 0x70 F1, 0xB3 play/pause...); 0 when there is none.
uint32_t keySymbolOf(unsigned virtualKey);

// Sends a key press to a window, holds it `holdMs`, then sends the release. The modifier set is
// reported as held in both events. False when the window does not exist or the key has no symbol.
bool sendKey(WindowId window, unsigned virtualKey, unsigned modifiers, int holdMs, bool extended);

// Monitor power through DPMS.
bool monitorOn();
bool monitorLowPower();

// Keyboard repeat speed on the classic 0..31 scale (0 = about 2.5 repeats a second, 31 = about 30),
// read from and written to the X keyboard extension. -1 when it cannot be read.
int keyboardRepeatSpeed();
bool setKeyboardRepeatSpeed(int speed);

// The repeat rate as the X keyboard extension keeps it, so that a saved rate goes back unchanged.
struct RepeatRate {
  unsigned delayMs = 0;
  unsigned intervalMs = 0;
};
bool readRepeatRate(RepeatRate& rate);
bool writeRepeatRate(const RepeatRate& rate);

// The scale conversion itself (exposed for tests).
int repeatIntervalMsForSpeed(int speed);
int speedForRepeatIntervalMs(int intervalMs);

}  // namespace platform::desktop
