// The classic controls of the player's form on Qt Widgets: each keeps its `Tag` (a small piece of state
// the player parks with the control), its caption as the form gives it, and its design geometry.
// Captions in the symbol font keep their text ("4", ";", "<"...); only the drawing shows the symbol.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

namespace controls {

// The Unicode symbol drawn for a caption in the symbol font (the caption itself when it has none).
QString symbolFor(const QString& caption);

// A hint (tool tip) that shows `text` as it stands: outside text (tags, station names, CD-TEXT) that
// happens to look like markup is escaped instead of being read as rich text.
QString plainHint(const QString& text);

// Places a control at its design position (left, top, width x height) and names it.
void place(QWidget* control, const char* name, int left, int top, int width, int height);

// A new control of the parent, placed and named.
template <typename Control>
Control* make(QWidget* parent, const char* name, int left, int top, int width, int height) {
  auto* control = new Control(parent);
  place(control, name, left, top, width, height);
  return control;
}

}  // namespace controls

// Labels show their text as plain text: much of what they show comes from outside (tags, stream titles).
class TLabel : public QLabel {
  Q_OBJECT
 public:
  explicit TLabel(QWidget* parent = nullptr) : QLabel(parent) { setTextFormat(Qt::PlainText); }
  explicit TLabel(const QString& text, QWidget* parent = nullptr) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setText(text);
  }
  int Tag = 0;
  QString caption() const { return caption_; }
  void setCaption(const QString& caption);
  void setSymbolFont(bool on);

 signals:
  void clicked();
  void doubleClicked();
  void contextPopup(const QPoint& position);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  QString caption_;
  bool symbolFont_ = false;
};

class TButton : public QPushButton {
  Q_OBJECT
 public:
  using QPushButton::QPushButton;
  int Tag = 0;
  QString caption() const { return caption_; }
  void setCaption(const QString& caption);
  void setSymbolFont(bool on);
  bool symbolFont() const { return symbolFont_; }

 private:
  QString caption_;
  bool symbolFont_ = false;
};

class TCheckBox : public QCheckBox {
  Q_OBJECT
 public:
  using QCheckBox::QCheckBox;
  int Tag = 0;
};

class TComboBox : public QComboBox {
  Q_OBJECT
 public:
  using QComboBox::QComboBox;
  int Tag = 0;
};

// A panel; a floating one (draggable) follows the mouse when pressed on its free area.
class TPanel : public QFrame {
  Q_OBJECT
 public:
  using QFrame::QFrame;
  int Tag = 0;
  bool draggable = false;

 signals:
  void leftButtonPressed(const QPoint& position);
  void doubleClicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QPoint dragOffset_;
};

class TProgressBar : public QProgressBar {
  Q_OBJECT
 public:
  explicit TProgressBar(QWidget* parent = nullptr);
  int Tag = 0;

 signals:
  void mouseUp(int x);
  void mouseMoved(int x);
  void mouseLeft();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
};

// A slider with the classic selection range 0..selEnd drawn as its filled part.
class TTrackBar : public QSlider {
  Q_OBJECT
 public:
  using QSlider::QSlider;
  int Tag = 0;
  int selEnd() const { return selEnd_; }
  void setSelEnd(int value);

 private:
  int selEnd_ = 0;
};

class TTimer : public QTimer {
  Q_OBJECT
 public:
  using QTimer::QTimer;
  int Tag = 0;
};
