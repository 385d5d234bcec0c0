/*
 * Puts the owner's extent in place of the horizontal scroll range QListWidget computes, again
 * after each geometry update.
 */
#include "platform/vcl/ListBox.h"

#include <QScrollBar>

namespace platform::vcl {

ListBox::ListBox(QWidget* parent) : QListWidget(parent) {
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void ListBox::setHorizontalExtent(int pixels) {
  horizontalExtent_ = std::max(0, pixels);
  applyHorizontalExtent();
}

void ListBox::updateGeometries() {
  QListWidget::updateGeometries();
  applyHorizontalExtent();
}

void ListBox::applyHorizontalExtent() {
  // Extent 500 in a 300-pixel viewport gives the range 0 to 200; a wider viewport gives 0.
  const int hidden = std::max(0, horizontalExtent_ - viewport()->width());
  horizontalScrollBar()->setRange(0, hidden);
  horizontalScrollBar()->setPageStep(viewport()->width());
}

}  // namespace platform::vcl
