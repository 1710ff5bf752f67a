#include "app/pitchtargetdialog.h"

#include <QLineEdit>

TPitchTargetForm::TPitchTargetForm(QWidget* parent)
    : TTargetForm(parent, "Modify Pitch", " Target Pitch  ", "Adjustment in semitones", 193,
                  "pitchEdit") {
  setObjectName("PitchTargetForm");
  pitchEdit = Edit;
  pitchEdit->setText("0");
}
