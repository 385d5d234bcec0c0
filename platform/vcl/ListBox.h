// A list box with a horizontal scroll extent that the owner sets, as the player's lists need: the
// widest line decides how far the list scrolls sideways, whatever the viewport's width.
#pragma once

#include <QListWidget>

namespace platform::vcl {

class ListBox : public QListWidget {
  Q_OBJECT

 public:
  explicit ListBox(QWidget* parent = nullptr);

  // The width in pixels the list scrolls over horizontally; 0 turns sideways scrolling off.
  void setHorizontalExtent(int pixels);
  int horizontalExtent() const { return horizontalExtent_; }

  // Small state the player keeps with a control.
  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }

 protected:
  void updateGeometries() override;

 private:
  void applyHorizontalExtent();

  int horizontalExtent_ = 0;
  int tag_ = 0;
};

}  // namespace platform::vcl
