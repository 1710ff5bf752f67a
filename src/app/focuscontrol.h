#pragma once
// The window's part focus control: the FOCUS button (lit while the focus or
// its EQ changes the sound) opens a small panel with the mode (off, centre
// reduce, centre only, a band) and the three EQ sliders. H and Shift+H step
// through the modes from anywhere in the window; Ctrl+H opens the panel.
//
// A mono song has no sides, so the two centre modes are greyed in the panel
// (their tooltip says why) and H skips them; a mono song remembered with one
// of them plays unchanged (the filter passes mono through in those modes).
// GUI thread only.

#include <QObject>
#include <QString>
#include <functional>

#include "dsp/partfocus.h"

class QComboBox;
class QDialog;
class QLabel;
class QSlider;
class QWidget;

namespace corvella {

class GradientButton;

// "Centre reduce, EQ +3.0 / 0.0 / -1.5 dB", "Off".
QString FocusSummary(const FocusSettings& focus);

class FocusControl : public QObject {
 public:
  FocusControl(QWidget& window, GradientButton& button);

  FocusSettings Settings() const { return now; }
  // Sets the control (and runs OnChanged when the setting differs).
  void SetSettings(const FocusSettings& settings);
  // Steps the mode by direction (+1, -1), wrapping, skipping the centre
  // modes for a mono song.
  void StepMode(int direction);
  void SetMono(bool mono);
  bool Mono() const { return mono; }
  void ShowPanel();
  QDialog* Panel() const { return panel; }

  // The setting changed (by the user or SetSettings).
  std::function<void(const FocusSettings&)> OnChanged;

 private:
  void BuildPanel();
  void ShowState();
  static bool CentreMode(FocusSettings::Mode mode);

  QWidget& window;
  GradientButton& button;
  FocusSettings now;
  bool mono = false;
  bool showing = false;  // the panel's widgets are being set from now
  QDialog* panel = nullptr;
  QComboBox* mode = nullptr;
  QSlider* eq[3] = {};
  QLabel* eqValue[3] = {};
};

}  // namespace corvella
