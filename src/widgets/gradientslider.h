#pragma once
// Horizontal slider with a 64-bit float position.
//
// Setting Position to the value it already has, to a value outside
// [Minimum, Maximum] or to NaN does nothing at all; any other value is stored
// and then OnPositionChanged fires. Dragging, clicking, the wheel and the keys
// move the position in whole steps from Minimum. While the user moves it a
// tooltip shows the position formatted with ToolTipFormat (printf style).
// GUI thread only.

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>

namespace corvella {

class GradientSlider : public QWidget {
  Q_OBJECT
 public:
  explicit GradientSlider(QWidget* parent = nullptr);

  double Position() const { return position; }
  void SetPosition(double value);
  double Minimum() const { return minimum; }
  double Maximum() const { return maximum; }
  // Changes the range; a position outside it is clamped without an event.
  void SetRange(double min, double max);
  double Step() const { return step; }
  void SetStep(double s);
  QString ToolTipFormat = "%.2f";
  // When set, the value tooltip shows this text of the position instead
  // (the units the user reads beside the slider).
  std::function<QString(double position)> ToolTipText;
  // Text shown by the value tooltip for the current position.
  QString PositionText() const;

  std::function<void(GradientSlider* sender, double position)> OnPositionChanged;
  // When set, the keys and the wheel move by this instead of whole steps:
  // the position reached from position by steps (1 an arrow or a notch, 10
  // a page; negative down), before clamping to the range.
  std::function<double(double position, int steps)> StepTo;

  // Colours of the ruler, the thumb and its centre mark.
  QColor RulerColor{118, 128, 133};
  QColor RulerBorderColor{71, 77, 80};
  QColor ThumbTopColor{240, 240, 240};
  QColor ThumbBottomColor{220, 220, 220};
  QColor ThumbBorderColor{71, 71, 71};
  QColor ThumbCenterColor{81, 181, 252};
  QColor ThumbCenterInactiveColor{100, 100, 100};
  int Shadow = 10;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

 private:
  QRectF ThumbRect() const;
  double TrackLeft() const;
  double TrackRight() const;
  double PositionAtX(double x) const;  // snapped to a whole step, clamped
  void MoveBySteps(double steps);
  void UserSet(double value);
  void ShowValueTip();

  double position = 0;
  double minimum = 0;
  double maximum = 100;
  double step = 1;
  bool dragging = false;
  double grabOffset = 0;
};

}  // namespace corvella
