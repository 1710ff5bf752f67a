#pragma once
#include "app/targetdialog.h"

class QLineEdit;

namespace corvella {

// "Modify Pitch": the edit starts at "0" and keeps its text between openings.
class PitchTargetDialog : public TargetDialog {
  Q_OBJECT
 public:
  explicit PitchTargetDialog(QWidget* parent = nullptr);
  QLineEdit* pitchEdit = nullptr;
};

}  // namespace corvella
