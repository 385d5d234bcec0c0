/*
 * Draws a 32 x 32 picture for a mode number with QPainter, so no image files are needed. picture()
 * prepares a transparent pixmap and hands its painter to one of three drawing helpers, which set
 * their own pens and brushes and use fixed coordinates within that square.
 */
#include "player/shell/ModeIcons.h"

#include <QPainter>
#include <QPainterPath>

namespace ModeIcons {

namespace {

void drawNote(QPainter& p) {
  p.setBrush(QColor(255, 215, 0));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QRectF(5, 20, 10, 8));
  p.drawEllipse(QRectF(18, 17, 10, 8));
  p.setPen(QPen(QColor(255, 215, 0), 2.5));
  p.drawLine(QPointF(14, 24), QPointF(14, 6));
  p.drawLine(QPointF(27, 21), QPointF(27, 3));
  p.drawLine(QPointF(14, 6), QPointF(27, 3));
}

void drawDisc(QPainter& p) {
  QRadialGradient shine(16, 16, 15);
  shine.setColorAt(0, QColor(230, 230, 240));
  shine.setColorAt(1, QColor(140, 160, 200));
  p.setBrush(shine);
  p.setPen(QPen(QColor(90, 90, 110), 1));
  p.drawEllipse(QRectF(2, 2, 28, 28));
  p.setBrush(Qt::black);
  p.drawEllipse(QRectF(12, 12, 8, 8));
}

void drawWaves(QPainter& p) {
  p.setPen(QPen(QColor(120, 200, 255), 2.5));
  p.setBrush(Qt::NoBrush);
  for (int r = 6; r <= 15; r += 4) {
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock: this
    // arc runs from 30 to 150 degrees, above the centre. The radii are 6, 10 and 14.
    p.drawArc(QRectF(16 - r, 10 - r, 2 * r, 2 * r), 30 * 16, 120 * 16);
  }
  p.setPen(QPen(QColor(200, 200, 200), 2.5));
  p.drawLine(QPointF(16, 12), QPointF(9, 30));
  p.drawLine(QPointF(16, 12), QPointF(23, 30));
  p.setBrush(QColor(255, 80, 80));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QRectF(13, 8, 6, 6));
}

}  // namespace

QPixmap picture(int mode) {
  QPixmap pixmap(32, 32);
  // A new pixmap has undefined content, so it must be filled before drawing.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  switch (mode) {
    case 1: drawDisc(p); break;
    case 2: drawWaves(p); break;
    // Mode 0 and unknown numbers both get the note.
    default: drawNote(p); break;
  }
  return pixmap;
}

}  // namespace ModeIcons
