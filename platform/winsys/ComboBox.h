// A dialog's combo box control addressed the way the dialog code addresses it: by index, with
// "no selection" as -1. Changes made here raise no command; only the user's do.
#pragma once

#include <cstdint>
#include <string>

class QWidget;
class QComboBox;

namespace platform::winsys {

class ComboBox {
 public:
  explicit ComboBox(QWidget* control);  // a control that is not a combo box gives an inert wrapper

  void setEnabled(bool enabled);
  void clear();
  int32_t add(const std::string& text);  // index of the new item
  void select(int32_t index);            // -1 clears the selection
  int32_t selection() const;             // -1 when nothing is selected
  int32_t count() const;
  // Text of an item; an index below 0 means the current selection; none gives "".
  std::string text(int32_t index) const;

 private:
  QComboBox* box_;
};

}  // namespace platform::winsys
