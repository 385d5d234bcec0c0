// The receiver's two-line, 16-character display: the latest on-screen text is cut into pieces of 16
// characters and shown two pieces (one page) at a time; longer texts page on every few seconds. A page
// is sent as "#c" followed, once that write is done, by the page text in the display's character set.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace lirano::remote {

class ReceiverDisplay {
 public:
  static constexpr int kPieceLength = 16;
  static constexpr int kTurnTicks = 40;  // a page turn every 4 s of 100 ms ticks
  enum State { Nothing = 0, NewText = 3, PageTurn = 4 };

  // The text split into pieces of 16 characters (the last one shorter; an empty text is one empty piece).
  static QStringList cut(const QString& text);

  // A new text: what to send now ("#c").
  QByteArray show(const QString& text);
  // A write completed: what to send next (a page), empty when nothing.
  QByteArray writeDone();

  struct Turn {
    QByteArray command;  // "#c"
    int addTicks;        // added to the tick count, so that a short page turns sooner
  };
  // The tick with the display's tick count: a page turn when one is due.
  std::optional<Turn> tick(int tickCount);

  void clear();

  const QStringList& pieces() const { return pieces_; }
  int piece() const { return piece_; }
  State state() const { return state_; }
  // The pieces each followed by '^'.
  QString text() const;

 private:
  QString page() const;

  QStringList pieces_;
  int piece_ = 1;  // 1-based number of the first piece of the page now shown
  State state_ = Nothing;
};

}  // namespace lirano::remote
