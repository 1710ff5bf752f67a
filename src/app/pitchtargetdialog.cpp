#include "app/pitchtargetdialog.h"

#include <QLineEdit>

#include "app/targetinput.h"

TPitchTargetForm::TPitchTargetForm(QWidget* parent)
    : TTargetForm(parent, "Modify Pitch", " Target Pitch  ", "Adjustment in semitones", 193,
                  "pitchEdit") {
  setObjectName("PitchTargetForm");
  pitchEdit = Edit;
  pitchEdit->setText("0");
  // A change in semitones or the key the song should be heard in.
  KeyFilter->Rule = AcceptPitchTargetChar;
  KeyFilter->SelectionReplaced = true;
  pitchEdit->setToolTip("A change in semitones (-12 to +12) or a key such as A, F#m or Bb");
}
