// A dialog described the way a dialog resource describes it: caption, size and controls in dialog
// units, the font the units derive from. WindowEvents::createDialog builds it in code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::winsys {

constexpr int32_t kIdOk = 1;
constexpr int32_t kIdCancel = 2;

struct DialogControl {
  enum class Kind { ComboBox, StaticText, PushButton };
  int32_t id = -1;  // -1: a control nobody addresses
  Kind kind = Kind::StaticText;
  std::string text;
  int32_t x = 0, y = 0, width = 0, height = 0;  // dialog units
};

struct DialogTemplate {
  std::string caption;
  int32_t width = 0, height = 0;  // dialog units
  std::string fontFamily = "MS Shell Dlg";
  int32_t fontPoints = 8;
  bool centred = true;
  std::vector<DialogControl> controls;
};

}  // namespace platform::winsys
