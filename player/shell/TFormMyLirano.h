// The player's single main form.
#pragma once

#include <QMainWindow>

class TFormMyLirano : public QMainWindow {
  Q_OBJECT

 public:
  explicit TFormMyLirano(QWidget* parent = nullptr);
};
