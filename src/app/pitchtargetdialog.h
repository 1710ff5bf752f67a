#pragma once
#include "app/targetform.h"

class QLineEdit;

// "Modify Pitch": the edit starts at "0" and keeps its text between openings.
class TPitchTargetForm : public TTargetForm {
  Q_OBJECT
 public:
  explicit TPitchTargetForm(QWidget* parent = nullptr);
  QLineEdit* pitchEdit = nullptr;
};
