/*
 * Implements the slider. A position on [minimum, maximum] maps linearly onto a track inset by half
 * a thumb from each side. Mouse, wheel and key input turn into a target value that is snapped to
 * the step grid and then passed through UserSet. UserSet stores the value through SetPosition,
 * which fires the callback, and then shows the value tooltip above the thumb. Code that calls
 * SetPosition directly gets the callback but no tooltip.
 */
#include "widgets/gradientslider.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>
#include <cmath>

namespace corvella {

namespace {
// Fixed thumb and ruler sizes in pixels; the track geometry and painting both derive from them.
constexpr double kThumbWidth = 12;
constexpr double kThumbHeight = 20;
constexpr double kRulerHeight = 5;
}  // namespace

GradientSlider::GradientSlider(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
}

void GradientSlider::SetPosition(double value) {
  if (std::isnan(value) || value == position || value < minimum || value > maximum) return;
  position = value;
  update();
  if (OnPositionChanged) OnPositionChanged(this, position);
}

void GradientSlider::SetRange(double min, double max) {
  if (std::isnan(min) || std::isnan(max) || min > max) return;
  minimum = min;
  maximum = max;
  // The range change clamps the field directly, bypassing SetPosition, so OnPositionChanged does
  // not fire.
  position = std::clamp(position, minimum, maximum);
  update();
}

void GradientSlider::SetStep(double s) {
  // A zero or negative step is ignored; step divides the position in PositionAtX and MoveBySteps.
  if (s > 0) step = s;
}

QString GradientSlider::PositionText() const {
  if (ToolTipText) return ToolTipText(position);
  // The format gets the double as its only argument, so it must hold exactly one floating
  // conversion.
  return QString::asprintf(ToolTipFormat.toLatin1().constData(), position);
}

QSize GradientSlider::sizeHint() const { return QSize(150, 25); }

// The track ends half a thumb plus 1 px inside each edge, so a thumb at either end stays fully in
// the widget.
double GradientSlider::TrackLeft() const { return kThumbWidth / 2 + 1; }
double GradientSlider::TrackRight() const { return width() - kThumbWidth / 2 - 1; }

QRectF GradientSlider::ThumbRect() const {
  const double span = maximum - minimum;
  // An empty range puts the thumb at the left. With width 150, the track runs 7..143, and position
  // 50 of 0..100 centres the thumb at x 75.
  const double f = span > 0 ? (position - minimum) / span : 0;
  const double cx = TrackLeft() + f * (TrackRight() - TrackLeft());
  // On widgets lower than 22 px the thumb shrinks to leave 1 px above and below.
  const double h = std::min<double>(kThumbHeight, height() - 2);
  return QRectF(cx - kThumbWidth / 2, (height() - h) / 2, kThumbWidth, h);
}

double GradientSlider::PositionAtX(double x) const {
  const double w = TrackRight() - TrackLeft();
  // A widget narrower than thumb plus margins has no track, so the position stays unchanged.
  if (w <= 0) return position;
  const double f = std::clamp((x - TrackLeft()) / w, 0.0, 1.0);
  // Rounds to the nearest whole step from minimum: x 75 on a 150 px slider over 0..100 with step 1
  // gives f 0.5 and step 50.
  const double steps = std::round(f * (maximum - minimum) / step);
  // Clamped again because a step that does not divide the range can round one step past maximum.
  return std::clamp(minimum + steps * step, minimum, maximum);
}

void GradientSlider::UserSet(double value) {
  SetPosition(value);
  ShowValueTip();
}

void GradientSlider::ShowValueTip() {
  if (!isVisible()) return;
  const QRectF t = ThumbRect();
  QToolTip::showText(mapToGlobal(QPoint(int(t.center().x()), int(t.top()) - 24)), PositionText(),
                     this);
}

void GradientSlider::MoveBySteps(double steps) {
  if (StepTo) {
    // The callback's answer is clamped here, so StepTo may overshoot the range.
    UserSet(std::clamp(StepTo(position, int(steps)), minimum, maximum));
    return;
  }
  // Whole steps counted from Minimum, so a position set in between (by code)
  // snaps to the step grid on the first key press.
  const double index = std::round((position - minimum) / step) + steps;
  UserSet(std::clamp(minimum + index * step, minimum, maximum));
}

void GradientSlider::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QRectF t = ThumbRect();
  const double x = e->position().x();
  dragging = true;
  // Pressing on the thumb keeps the pointer's offset from its centre, so the thumb does not jump.
  // Pressing elsewhere uses offset 0, and the thumb jumps to the pointer.
  grabOffset = t.contains(e->position()) ? x - t.center().x() : 0;
  UserSet(PositionAtX(x - grabOffset));
}

void GradientSlider::mouseMoveEvent(QMouseEvent* e) {
  if (dragging) UserSet(PositionAtX(e->position().x() - grabOffset));
}

void GradientSlider::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) dragging = false;
}

void GradientSlider::wheelEvent(QWheelEvent* e) {
  // One notch is 120 units; smaller deltas, as some touchpads send, truncate to 0 and move
  // nothing, but the event is still accepted.
  const int notches = e->angleDelta().y() / 120;
  if (notches != 0) MoveBySteps(notches);
  e->accept();
}

void GradientSlider::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down: MoveBySteps(-1); break;
    case Qt::Key_Right:
    case Qt::Key_Up: MoveBySteps(1); break;
    case Qt::Key_PageDown: MoveBySteps(-10); break;
    case Qt::Key_PageUp: MoveBySteps(10); break;
    case Qt::Key_Home: UserSet(minimum); break;
    case Qt::Key_End: UserSet(maximum); break;
    // Unhandled keys go to QWidget, and the event is not accepted here.
    default: QWidget::keyPressEvent(e); return;
  }
  e->accept();
}

void GradientSlider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double cy = height() / 2.0;
  const QRectF ruler(TrackLeft() - 1, cy - kRulerHeight / 2, TrackRight() - TrackLeft() + 2,
                     kRulerHeight);
  p.setPen(RulerBorderColor);
  p.setBrush(RulerColor);
  p.drawRoundedRect(ruler, 2, 2);

  const QRectF t = ThumbRect();
  if (Shadow > 0) {
    // A soft drop shadow: Shadow sets its strength and reach.
    for (int i = 3; i >= 1; --i) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0, 0, 0, Shadow * 2 / i));
      p.drawRoundedRect(t.translated(1, 1).adjusted(-i, -i, i, i), 3 + i, 3 + i);
    }
  }
  QLinearGradient g(t.topLeft(), t.bottomLeft());
  g.setColorAt(0, ThumbTopColor);
  g.setColorAt(1, ThumbBottomColor);
  p.setPen(ThumbBorderColor);
  p.setBrush(g);
  p.drawRoundedRect(t, 3, 3);
  // The centre mark turns grey when the slider is disabled or its window is not active.
  const bool active = isEnabled() && isActiveWindow();
  p.setPen(Qt::NoPen);
  p.setBrush(active ? ThumbCenterColor : ThumbCenterInactiveColor);
  p.drawRoundedRect(QRectF(t.center().x() - 2, t.top() + 4, 4, t.height() - 8), 1.5, 1.5);
  if (hasFocus()) {
    p.setPen(QPen(QColor(71, 71, 71), 1, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }
}

}  // namespace corvella
