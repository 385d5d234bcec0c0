/*
 * Turns the list's raw Qt events into plain signals for the player and leaves the normal list
 * behaviour to the base class. The drag handlers and the final drop share one test, so the drop
 * cursor and the result agree on what is taken. A single flag, switched at run time, opens or
 * closes that whole path.
 */
#include "player/playback/TrackListBox.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

namespace {

bool carriesLocalFiles(const QMimeData* data) {
  if (!data || !data->hasUrls()) return false;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) return true;
  return false;
}

}  // namespace

TrackListBox::TrackListBox(QWidget* parent) : platform::vcl::ListBox(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setUniformItemSizes(true);
  setDragDropMode(QAbstractItemView::DropOnly);
  setContextMenuPolicy(Qt::DefaultContextMenu);
}

void TrackListBox::setAcceptsDroppedFiles(bool accept) {
  acceptsDroppedFiles_ = accept;
  setAcceptDrops(accept);
  // Drag events over an item view arrive at its viewport, so the viewport has to be switched
  // together with the outer widget.
  viewport()->setAcceptDrops(accept);
}

void TrackListBox::dragEnterEvent(QDragEnterEvent* event) {
  if (acceptsDroppedFiles_ && carriesLocalFiles(event->mimeData()))
    event->acceptProposedAction();
  else
    event->ignore();
}

void TrackListBox::dragMoveEvent(QDragMoveEvent* event) {
  if (acceptsDroppedFiles_ && carriesLocalFiles(event->mimeData()))
    event->acceptProposedAction();
  else
    event->ignore();
}

void TrackListBox::dropEvent(QDropEvent* event) {
  if (!acceptsDroppedFiles_ || !carriesLocalFiles(event->mimeData())) {
    event->ignore();
    return;
  }
  QStringList paths;
  // A mixed drop keeps its local entries only: one file and one web link give one path.
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  event->acceptProposedAction();
  emit filesDropped(paths);
}

void TrackListBox::mousePressEvent(QMouseEvent* event) {
  // The base class goes first, so the selection is already updated when the slots of mouseDown
  // run.
  platform::vcl::ListBox::mousePressEvent(event);
  emit mouseDown();
}

void TrackListBox::mouseDoubleClickEvent(QMouseEvent* event) {
  platform::vcl::ListBox::mouseDoubleClickEvent(event);
  // A double click on the empty area below the last line has no item and stays silent.
  if (event->button() == Qt::LeftButton && itemAt(event->position().toPoint())) emit lineDoubleClicked();
}

void TrackListBox::contextMenuEvent(QContextMenuEvent* event) {
  // The scroll area hands the event over with the position already in the viewport's coordinates.
  emit contextPopup(event->pos());
  event->accept();
}
