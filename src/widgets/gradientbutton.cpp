/*
 * Paints a button from the colour fields that the setters store, each setter scheduling a repaint.
 * Enter and leave events flip hovered. Each paint chooses between the flat hover fill and the
 * gradient: the hover fill is used when the button is hovered or lit and also enabled. The
 * brightness of the top gradient colour picks the grey of the border and of disabled text, so both
 * stay visible on light and dark gradients.
 */
#include "widgets/gradientbutton.h"

#include <QLinearGradient>
#include <QPainter>

#include "widgets/fonts.h"

namespace corvella {

GradientButton::GradientButton(QWidget* parent) : QAbstractButton(parent) {
  setFont(UiFont(11, true));
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
}

void GradientButton::SetGradient(const QColor& t, const QColor& b) {
  top = t;
  bottom = b;
  update();
}

void GradientButton::SetTextColor(const QColor& c) {
  text = c;
  update();
}

void GradientButton::SetHoverColors(const QColor& background, const QColor& textColor) {
  hoverBack = background;
  hoverText = textColor;
  update();
}

void GradientButton::SetTransportStyle() {
  SetGradient(QColor(0, 0, 0), QColor(42, 42, 42));
  SetTextColor(QColor(255, 255, 255));
  SetHoverColors(QColor(1, 56, 78), QColor(119, 206, 253));
}

void GradientButton::SetLit(bool on) {
  // Skips the repaint when the state does not change.
  if (lit == on) return;
  lit = on;
  update();
}

QSize GradientButton::sizeHint() const {
  const QFontMetrics fm(font());
  // Text advance plus 12 px each side, font height plus 6 px above and below; a 60 px label at 13
  // px height asks for 84 by 25.
  return QSize(fm.horizontalAdvance(QAbstractButton::text()) + 24, fm.height() + 12);
}

void GradientButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset centres the 1 px antialiased border on whole pixels instead of blurring
  // it across two.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const bool hot = (hovered || lit) && isEnabled();
  QColor textColor = hot ? hoverText : text;
  if (hot) {
    p.setBrush(hoverBack);
  } else {
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.setBrush(g);
  }
  // The average of the top colour alone decides: a white top (255) gives a grey 160 border, a
  // black top (0) gives 20.
  const int lum = (top.red() + top.green() + top.blue()) / 3;
  p.setPen(QColor(lum > 128 ? 160 : 20, lum > 128 ? 160 : 20, lum > 128 ? 160 : 20));
  p.drawRoundedRect(r, 3, 3);
  // A translucent black overlay darkens the face while the button is held down.
  if (isDown() && isEnabled()) p.fillRect(r.adjusted(1, 1, -1, -1), QColor(0, 0, 0, 40));
  // The lit bar is 2 px high, 4 px in from the left, right and bottom edges, drawn in the hover
  // text colour.
  if (lit && isEnabled()) p.fillRect(QRectF(r.left() + 4, r.bottom() - 4, r.width() - 8, 2), hoverText);
  if (!isEnabled()) {
    textColor = lum > 128 ? QColor(160, 160, 160) : QColor(110, 110, 110);
  }
  p.setPen(textColor);
  p.setFont(font());
  p.drawText(rect(), Qt::AlignCenter, QAbstractButton::text());
  if (hasFocus()) {
    p.setPen(QPen(textColor, 1, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect().adjusted(3, 3, -4, -4));
  }
}

void GradientButton::enterEvent(QEnterEvent* e) {
  hovered = true;
  update();
  // The base class still gets the event, so its own hover handling runs.
  QAbstractButton::enterEvent(e);
}

void GradientButton::leaveEvent(QEvent* e) {
  hovered = false;
  update();
  QAbstractButton::leaveEvent(e);
}

}  // namespace corvella
