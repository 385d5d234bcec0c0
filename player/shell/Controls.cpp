/*
 * Gives Qt widgets the captions, mouse signals and dragging that the form relies on. Labels and
 * buttons store the caption separately from the drawn text, so code can compare captions while the
 * user sees a symbol. The mouse overrides call the Qt base handler first and then emit a signal
 * with positions in the widget's own pixels.
 */
#include "player/shell/Controls.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QTextDocument>

namespace controls {

QString symbolFor(const QString& caption) {
  static const QHash<QString, QString> symbols = {
      {"9", u8"\u25C0\u25C0"}, {"4", u8"\u25B6"}, {";", u8"\u25AE\u25AE"}, {"<", u8"\u25A0"}, {":", u8"\u25B6\u25B6"},
      {" =", u8"\u25CF"}, {"=", u8"\u25CF"}, {"r", u8"\u2715"}, {"i", u8"\u2139"},
      {QString(QChar(0xD0)), u8"\u25A3"}, {QString(QChar(0xCF)), u8"\u25A1"},
  };
  return symbols.value(caption, caption);
}

QString plainHint(const QString& text) {
  // Escaping alone would show the entities literally, so the text is wrapped in a paragraph that
  // Qt reads as rich text; the pre style keeps its blanks and line breaks.
  if (!Qt::mightBeRichText(text)) return text;
  return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

void place(QWidget* control, const char* name, int left, int top, int width, int height) {
  control->setObjectName(QString::fromLatin1(name));
  control->setGeometry(left, top, width, height);
}

}  // namespace controls

void TLabel::setCaption(const QString& caption) {
  caption_ = caption;
  setText(symbolFont_ ? controls::symbolFor(caption) : caption);
}

// Redraws from the stored caption, so the two setters may come in either order. Text set only
// through setText is not stored and would be replaced.
void TLabel::setSymbolFont(bool on) {
  symbolFont_ = on;
  setCaption(caption_);
}

void TLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  // Dragging off the label before releasing cancels the click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

void TLabel::mouseDoubleClickEvent(QMouseEvent* event) {
  QLabel::mouseDoubleClickEvent(event);
  emit doubleClicked();
}

void TLabel::contextMenuEvent(QContextMenuEvent* event) {
  emit contextPopup(event->pos());
  // Accepting keeps the event from travelling on to the parent widget.
  event->accept();
}

void TButton::setCaption(const QString& caption) {
  caption_ = caption;
  setText(symbolFont_ ? controls::symbolFor(caption) : caption);
}

void TButton::setSymbolFont(bool on) {
  symbolFont_ = on;
  setCaption(caption_);
}

void TPanel::mousePressEvent(QMouseEvent* event) {
  QFrame::mousePressEvent(event);
  if (event->button() != Qt::LeftButton) return;
  dragOffset_ = event->position().toPoint();
  if (draggable) raise();
  emit leftButtonPressed(event->position().toPoint());
}

void TPanel::mouseMoveEvent(QMouseEvent* event) {
  QFrame::mouseMoveEvent(event);
  // Keeps the grabbed point under the mouse: pressed at (10,5) and now at (14,9), the panel moves
  // by (4,4).
  if (draggable && (event->buttons() & Qt::LeftButton)) move(mapToParent(event->position().toPoint() - dragOffset_));
}

void TPanel::mouseDoubleClickEvent(QMouseEvent* event) {
  QFrame::mouseDoubleClickEvent(event);
  emit doubleClicked();
}

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent) {
  setRange(0, 100);
  setTextVisible(false);
  // Without tracking, Qt reports moves only while a button is held, and mouseMoved would miss
  // plain hovering.
  setMouseTracking(true);
}

void TProgressBar::mouseReleaseEvent(QMouseEvent* event) {
  QProgressBar::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton) emit mouseUp(event->position().toPoint().x());
}

void TProgressBar::mouseMoveEvent(QMouseEvent* event) {
  QProgressBar::mouseMoveEvent(event);
  emit mouseMoved(event->position().toPoint().x());
}

void TProgressBar::leaveEvent(QEvent* event) {
  QProgressBar::leaveEvent(event);
  emit mouseLeft();
}

void TTrackBar::setSelEnd(int value) {
  selEnd_ = value;
  update();
}
