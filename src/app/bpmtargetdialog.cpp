/*
 * Builds the "Modify BPM" dialog on TargetDialog and exposes its edit as bpmEdit.
 */
#include "app/bpmtargetdialog.h"

#include <QLineEdit>

namespace corvella {

BpmTargetDialog::BpmTargetDialog(QWidget* parent)
    : TargetDialog(parent, "Modify BPM", " Target BPM ", "New BPM Value", 201, "bpmEdit") {
  setObjectName("BPMTargetForm");
  bpmEdit = Edit;
}

}  // namespace corvella
