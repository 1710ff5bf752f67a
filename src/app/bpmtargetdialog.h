#pragma once
#include "app/targetdialog.h"

class QLineEdit;

namespace corvella {

// "Modify BPM": the caller sets the edit's text before each opening.
class BpmTargetDialog : public TargetDialog {
  Q_OBJECT
 public:
  explicit BpmTargetDialog(QWidget* parent = nullptr);
  QLineEdit* bpmEdit = nullptr;
};

}  // namespace corvella
