// A context menu whose items carry CommandCodes; tracking it returns the chosen code or 0.
#pragma once

#include <memory>
#include <string>

#include "platform/winsys/CommandCode.h"

class QMenu;

namespace platform::winsys {

class WindowEvents;

class PopupMenu {
 public:
  PopupMenu();
  ~PopupMenu();
  PopupMenu(const PopupMenu&) = delete;
  PopupMenu& operator=(const PopupMenu&) = delete;

  void addItem(const std::string& text, CommandCode code);
  void addSeparator();
  // Shows the menu at (x, y) relative to the window and waits for the user: the chosen item's code,
  // or 0 when the menu was dismissed. A mouse capture held before is given back afterwards.
  CommandCode track(WindowEvents& window, int32_t x, int32_t y);
  QMenu* menu() const { return menu_.get(); }

 private:
  std::unique_ptr<QMenu> menu_;
};

}  // namespace platform::winsys
