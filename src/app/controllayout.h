#pragma once
// Builds the main window's controls at the design's size (897 x 597 at
// 96 dpi), lays them out in rows, and scales them for the screen. It only
// builds: what a control does is wired by the window and its controllers.
// GUI thread only.

#include <QColor>
#include <QString>
#include <vector>

#include "app/windowcontrols.h"

class QFont;
class QRect;
class QWidget;

namespace corvella {

// The BPM read-out when nothing was measured.
extern const char* const kNoBpm;
// The BPM read-out's tooltip (while no pass is running).
extern const char* const kBpmReadoutHint;
// The open dialog's filter, in the pipe-separated form "name|patterns|...".
extern const char* const kOpenFilter;
// "name|*.a;*.b|..." → {"name (*.a *.b)", ...}: same entries, same order.
QStringList PipeFilterToNameFilters(const QString& filter);

// Sets a read-out's text; the label sizes itself to it, and a centred one
// keeps its centre.
void SetLabelText(QLabel* label, const QString& text);

class ControlLayout {
 public:
  // Creates every control as a child of window into controls, and sets the
  // window's title, font, colour and size.
  ControlLayout(QWidget& window, WindowControls& controls);

  // Scales the design's buttons, labels and sliders by factor (positions,
  // sizes and label fonts) and arranges the rows again.
  void skinengine(float factor);
  // The narrowest width at which no control of the grid rows is cut or
  // covered (at least the design's 680 pixels).
  int MinimumWidth() const;

 private:
  void PlaceReadoutCaptions();
  void CreateVolumeControl();
  QLabel* MakeLabel(QWidget* parent, const QString& name, const QString& text, int x, int y,
                    const QFont& font, const QColor& color = QColor());
  GradientButton* MakeButton(QWidget* parent, const QString& name, const QString& text,
                        const QString& hint, const QRect& geometry, bool transportStyle);
  GradientSlider* MakeSlider(Panel* parent, const QString& name, double range, const QString& hint);

  WindowControls& c;
  // Buttons, labels and sliders of the design, in creation order: what
  // skinengine scales.
  std::vector<QWidget*> scalable;
};

}  // namespace corvella
