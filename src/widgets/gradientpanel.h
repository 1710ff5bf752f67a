#pragma once
// A panel painted as a rounded rectangle filled with a vertical gradient;
// children are placed on it freely. GUI thread only.

#include <QColor>
#include <QWidget>

namespace corvella {

class GradientPanel : public QWidget {
  Q_OBJECT
 public:
  explicit GradientPanel(QWidget* parent = nullptr);

  int CornerRadius = 30;  // radius of the corner arcs in pixels, at most half the height
  QColor GradientTop{255, 253, 240};      // cream
  QColor GradientBottom{255, 247, 223};
  QColor BorderColor{214, 201, 160};

 protected:
  void paintEvent(QPaintEvent*) override;
};

}  // namespace corvella
