// The one-line input dialog: a prompt, an edit of at most 255 characters, "Ok" and "Cancel".
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace platform::dialogs {

class InputTextDialog : public QDialog {
  Q_OBJECT

 public:
  InputTextDialog(const QString& caption, const QString& prompt, bool masked, const QString& text,
                  QWidget* parent = nullptr);

  QString text() const;
  QLineEdit* edit() const { return edit_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* cancelButton() const { return cancel_; }

 private:
  void layOut();

  QLabel* prompt_;
  QLineEdit* edit_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

}  // namespace platform::dialogs
