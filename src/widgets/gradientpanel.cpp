/*
 * Fills the widget with a rounded rectangle: a vertical gradient with a border, drawn from the
 * public fields at each paint. Changing a field does not repaint by itself; a caller needs
 * update() for the change to show.
 */
#include "widgets/gradientpanel.h"

#include <QLinearGradient>
#include <QPainter>
#include <algorithm>

namespace corvella {

GradientPanel::GradientPanel(QWidget* parent) : QWidget(parent) {}

void GradientPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, GradientTop);
  g.setColorAt(1, GradientBottom);
  p.setPen(BorderColor);
  p.setBrush(g);
  // The radius is capped at half the smaller side: a panel 40 px high with radius 30 gets corners
  // of 19.5.
  const double radius = std::min({double(CornerRadius), r.height() / 2, r.width() / 2});
  p.drawRoundedRect(r, radius, radius);
}

}  // namespace corvella
