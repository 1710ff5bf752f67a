#include "app/bpmtargetdialog.h"

#include <QLineEdit>

TBPMTargetForm::TBPMTargetForm(QWidget* parent)
    : TTargetForm(parent, "Modify BPM", " Target BPM ", "New BPM Value", 201, "bpmEdit") {
  setObjectName("BPMTargetForm");
  bpmEdit = Edit;
}
