/*
 * Two containers that place their children. Panel remembers the width of its last placement and
 * shifts or widens the registered children by the difference on each resize. GridPanel turns
 * percentage shares into column rectangles on each resize and each SetCell. A widget in a fill
 * cell gets the whole rectangle; any other cell widget keeps its size and is centred.
 */
#include "widgets/panels.h"

#include <QResizeEvent>
#include <algorithm>
#include <cmath>

namespace corvella {

Panel::Panel(QWidget* parent, const QColor& color) : QWidget(parent) {
  if (color.isValid()) {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, color);
    setPalette(pal);
    setAutoFillBackground(true);
  }
}

void Panel::AnchorRight(QWidget* child) {
  // Recording the width at registration makes the first resize move the child relative to the
  // geometry it was given.
  lastWidth = width();
  rightAnchored.push_back(child);
}

void Panel::AnchorLeftRight(QWidget* child) {
  lastWidth = width();
  stretched.push_back(child);
}

void Panel::resizeEvent(QResizeEvent* e) {
  // Resize events of hidden widgets arrive without the old size, so the
  // width of the last placement is kept here.
  if (lastWidth >= 0 && width() != lastWidth) {
    const int dx = width() - lastWidth;
    for (QWidget* w : rightAnchored) w->move(w->x() + dx, w->y());
    // A shrinking panel can narrow a stretched child down to zero width, never below.
    for (QWidget* w : stretched) w->resize(std::max(0, w->width() + dx), w->height());
    lastWidth = width();
  }
  QWidget::resizeEvent(e);
}

GridPanel::GridPanel(QWidget* parent, std::vector<double> s)
    : QWidget(parent), shares(std::move(s)), cells(shares.size()) {}

void GridPanel::SetCell(int column, QWidget* w, bool fill) {
  // at() throws std::out_of_range for a column outside the shares given to the constructor.
  cells.at(size_t(column)) = Cell{w, fill};
  if (w->parentWidget() != this) w->setParent(this);
  Arrange();
}

QRect GridPanel::CellRect(int column) const {
  double left = 0;
  // Shares {25, 50, 25} at width 203: column 1 spans lround(50.75)=51 to lround(152.25)=152; the
  // last column ends at exactly 203.
  for (int i = 0; i < column; ++i) left += shares[size_t(i)];
  const int x0 = int(std::lround(width() * left / 100.0));
  const bool last = size_t(column) + 1 == shares.size();
  const int x1 = last ? width() : int(std::lround(width() * (left + shares[size_t(column)]) / 100.0));
  return QRect(x0, 0, x1 - x0, height());
}

void GridPanel::Arrange() {
  for (size_t i = 0; i < cells.size(); ++i) {
    QWidget* w = cells[i].widget;
    if (!w) continue;
    const QRect cell = CellRect(int(i));
    if (cells[i].fill) {
      w->setGeometry(cell);
    } else {
      const QSize s = w->size();
      // Centred from the widget's current size, so a later size change needs another Arrange.
      w->move(cell.x() + (cell.width() - s.width()) / 2, cell.y() + (cell.height() - s.height()) / 2);
    }
  }
}

void GridPanel::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  Arrange();
}

}  // namespace corvella
