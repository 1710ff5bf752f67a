#pragma once
#include "app/targetform.h"

class QLineEdit;

// "Modify BPM": the caller sets the edit's text before each opening.
class TBPMTargetForm : public TTargetForm {
  Q_OBJECT
 public:
  explicit TBPMTargetForm(QWidget* parent = nullptr);
  QLineEdit* bpmEdit = nullptr;
};
