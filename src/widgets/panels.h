#pragma once
// Container widgets that place their children the way the main window's
// design does: a panel whose children keep fixed positions (optionally
// pinned to the right edge), and a one-row grid whose columns take fixed
// shares of its width. GUI thread only.

#include <QColor>
#include <QWidget>
#include <vector>

namespace corvella {

// A plain panel. Children keep the geometry they are given. When the panel's
// width changes by d, children marked with AnchorRight move by d (they keep
// their distance to the right edge) and children marked with
// AnchorLeftRight grow by d (they keep both distances).
class Panel : public QWidget {
  Q_OBJECT
 public:
  explicit Panel(QWidget* parent = nullptr, const QColor& color = QColor());
  void AnchorRight(QWidget* child);
  void AnchorLeftRight(QWidget* child);

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  std::vector<QWidget*> rightAnchored;
  std::vector<QWidget*> stretched;
  int lastWidth = -1;  // width the anchored children were last placed for
};

// One row of cells; column i gets Shares[i] percent of the width (the last
// column takes what rounding leaves). A cell's widget either fills the cell
// or keeps its own size and is centred in it.
class GridPanel : public QWidget {
  Q_OBJECT
 public:
  GridPanel(QWidget* parent, std::vector<double> shares);
  void SetCell(int column, QWidget* w, bool fill);
  const std::vector<double>& Shares() const { return shares; }
  QRect CellRect(int column) const;
  // Re-places the cells; call after a centred widget changed its size.
  void Arrange();

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  struct Cell {
    QWidget* widget = nullptr;
    bool fill = false;
  };
  std::vector<double> shares;
  std::vector<Cell> cells;
};

}  // namespace corvella
