/*
 * Pages text through a small write handshake: show and tick hand out the "#c" command and note in
 * state_ why, and writeDone answers its completion with the page. Taking the state resets it, so
 * the page's own completion returns nothing and the exchange ends.
 */
#include "player/remote/ReceiverDisplay.h"

#include "player/shell/MyUtils.h"

namespace lirano::remote {

namespace {

// Exactly 16 characters, so cut makes it a piece of its own; at another length the comparison in
// writeDone would never match.
const QString kVolumeMessage = QStringLiteral("<Volume level = ");

}  // namespace

QStringList ReceiverDisplay::cut(const QString& text) {
  // By characters, not UTF-16 units: a character outside the basic plane stays whole (and becomes one
  // '?' on the display).
  QStringList pieces;
  QString piece;
  int length = 0;
  for (int i = 0; i < text.size(); ++i) {
    const int units = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
    piece += text.mid(i, units);
    i += units - 1;
    if (++length == kPieceLength) {
      pieces << piece;
      piece.clear();
      length = 0;
    }
  }
  // A text of 32 characters gives two pieces, without an empty third.
  if (length > 0 || pieces.isEmpty()) pieces << piece;
  return pieces;
}

QByteArray ReceiverDisplay::show(const QString& text) {
  pieces_ = cut(text);
  piece_ = 1;
  state_ = NewText;
  return "#c";
}

QString ReceiverDisplay::page() const {
  QString page;
  for (int n : {piece_, piece_ + 1})
    if (n >= 1 && n <= pieces_.size()) page += pieces_[n - 1];
  return page;
}

QByteArray ReceiverDisplay::writeDone() {
  const State state = state_;
  state_ = Nothing;
  switch (state) {
    case NewText: {
      const QByteArray bytes = MyUtils::LcdCharset(page());
      // From here on piece_ points at the page to show next, so the bytes are taken before it
      // moves.
      if (pieces_.size() > 2) piece_ = 3;
      return bytes;
    }
    case PageTurn: {
      const QByteArray bytes = MyUtils::LcdCharset(page());
      // Five pieces show from 1, 3 and 5, then from 1 again.
      if (piece_ + 2 <= pieces_.size()) {
        piece_ += 2;
      } else {
        piece_ = 1;
        // A volume change is shown once; paging then goes on with the caption alone.
        if (pieces_.first() == kVolumeMessage) pieces_ = pieces_.mid(2, 10);
        if (pieces_.isEmpty()) pieces_ << QString();
      }
      return bytes;
    }
    case Nothing:
      break;
  }
  return {};
}

std::optional<ReceiverDisplay::Turn> ReceiverDisplay::tick(int tickCount) {
  if (pieces_.size() <= 2 || tickCount % kTurnTicks != 0) return std::nullopt;
  state_ = PageTurn;
  // Counts the page about to be shown: 20 characters give 12 extra ticks, leaving 28 of the 40.
  return Turn{"#c", 2 * kPieceLength - static_cast<int>(page().toUcs4().size())};
}

void ReceiverDisplay::clear() {
  pieces_.clear();
  piece_ = 1;
  state_ = Nothing;
}

QString ReceiverDisplay::text() const {
  QString text;
  for (const QString& piece : pieces_) text += piece + "^";
  return text;
}

}  // namespace lirano::remote
