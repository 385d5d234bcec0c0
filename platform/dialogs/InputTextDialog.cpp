/*
 * Builds a fixed-size input form without Qt layouts. The constructor creates and configures the
 * widgets, connects the buttons to accept and reject, and then has layOut() compute pixel
 * positions from the dialog's font. This happens once, so whatever affects a size must be set
 * before that call.
 */
#include "platform/dialogs/InputTextDialog.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace platform::dialogs {

namespace {

// Dialog units of the classic one-line input dialog: horizontal units are a quarter of the average
// letter width, vertical units an eighth of the font height.
struct DialogUnits {
  // Both hold whole pixels, the average letter width and the font height; callers divide by 4 or 8
  // themselves.
  int x;
  int y;
};

DialogUnits unitsOf(const QFont& font) {
  const QFontMetrics metrics(font);
  const QString letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  const int averageWidth = metrics.horizontalAdvance(letters) / 52;
  return {averageWidth, metrics.height()};
}

// Multiplying first keeps precision: 50 units at a letter width of 7 give 350 / 4 = 87, while
// dividing first would give 12 * 7 = 84.
int mulDiv(int value, int numerator, int denominator) { return value * numerator / denominator; }

}  // namespace

InputTextDialog::InputTextDialog(const QString& caption, const QString& prompt, bool masked, const QString& text,
                                 QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      prompt_(new QLabel(prompt, this)),
      edit_(new QLineEdit(text, this)),
      ok_(new QPushButton("Ok", this)),
      cancel_(new QPushButton("Cancel", this)) {
  setWindowTitle(caption);
  prompt_->setWordWrap(true);
  QFont editFont("MS Sans Serif");
  editFont.setPointSize(font().pointSize());
  edit_->setFont(editFont);
  // Also cuts a longer initial text to 255 characters. Cutting drops a selection, so selectAll()
  // comes afterwards.
  edit_->setMaxLength(255);
  if (masked) {
    edit_->setEchoMode(QLineEdit::Password);
    edit_->setStyleSheet("lineedit-password-character: 42");  // '*' for each character
  }
  edit_->selectAll();
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);  // Escape rejects as well
  // Needs the edit's font and the prompt's word wrap in place, as both heights depend on them.
  layOut();
  edit_->setFocus();
}

QString InputTextDialog::text() const { return edit_->text(); }

void InputTextDialog::layOut() {
  const DialogUnits u = unitsOf(font());
  const int width = mulDiv(180, u.x, 4);
  prompt_->setGeometry(mulDiv(8, u.x, 4), mulDiv(8, u.y, 8), mulDiv(164, u.x, 4), prompt_->heightForWidth(mulDiv(164, u.x, 4)));
  // bottom() is the last row inside the widget, hence the + 1: a prompt at 16 with height 32 ends
  // at 47, so the edit starts at 53.
  const int editTop = prompt_->geometry().bottom() + 1 + 5;
  edit_->setGeometry(prompt_->x(), editTop, mulDiv(164, u.x, 4), edit_->sizeHint().height());
  const int buttonTop = edit_->geometry().bottom() + 1 + 15;
  const int buttonWidth = mulDiv(50, u.x, 4);
  const int buttonHeight = mulDiv(14, u.y, 8);
  // The button pair is centred: 38 units, 50 for Ok, a gap of 4, 50 for Cancel and 38 again make
  // the 180 of the width.
  ok_->setGeometry(mulDiv(38, u.x, 4), buttonTop, buttonWidth, buttonHeight);
  cancel_->setGeometry(mulDiv(92, u.x, 4), buttonTop, buttonWidth, buttonHeight);
  setFixedSize(width, buttonTop + buttonHeight + 13);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // rect() must already have its final size here, so this follows setFixedSize().
    move(screen->availableGeometry().center() - rect().center());
  }
}

}  // namespace platform::dialogs
