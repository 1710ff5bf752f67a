#pragma once
// A push button painted as a vertical two-colour gradient with a thin border
// and centred bold text. The hover colours replace the gradient and the text
// colour while the mouse is over an enabled button. GUI thread only.

#include <QAbstractButton>
#include <QColor>

namespace corvella {

class GradientButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit GradientButton(QWidget* parent = nullptr);

  // Gradient from top to bottom; defaults: white to white.
  void SetGradient(const QColor& top, const QColor& bottom);
  void SetTextColor(const QColor& c);
  void SetHoverColors(const QColor& background, const QColor& text);
  // The look of the transport buttons: black to RGB 42,42,42 with white text,
  // hover RGB 1,56,78 with RGB 119,206,253 text.
  void SetTransportStyle();

  QColor GradientTop() const { return top; }
  QColor GradientBottom() const { return bottom; }
  QColor TextColor() const { return text; }
  QColor HoverColor() const { return hoverBack; }
  QColor HoverTextColor() const { return hoverText; }
  bool Hovered() const { return hovered; }
  // A lit button shows a state that holds (the transport playing, paused):
  // the hover colours with a bar along its bottom edge.
  void SetLit(bool on);
  bool Lit() const { return lit; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  QColor top{255, 255, 255};
  QColor bottom{255, 255, 255};
  QColor text{0, 0, 0};
  QColor hoverBack{229, 241, 251};
  QColor hoverText{0, 0, 0};
  bool hovered = false;
  bool lit = false;
};

}  // namespace corvella
