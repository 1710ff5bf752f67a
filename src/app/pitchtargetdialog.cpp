#include "app/pitchtargetdialog.h"

#include <QLineEdit>

#include "app/targetinput.h"

namespace corvella {

PitchTargetDialog::PitchTargetDialog(QWidget* parent)
    : TargetDialog(parent, "Modify Pitch", " Target Pitch  ", "Semitones, or a key such as F#m", 193,
                  "pitchEdit") {
  setObjectName("PitchTargetDialog");
  pitchEdit = Edit;
  pitchEdit->setText("0");
  // A change in semitones or the key the song should be heard in.
  KeyFilter->Rule = AcceptPitchTargetChar;
  KeyFilter->SelectionReplaced = true;
  pitchEdit->setToolTip("A change in semitones (-12 to +12, such as -3.5), or a key such as A, F#m or Bb");
  KeyFilter->Hint = "Type a change in semitones (such as -3.5) or a key (such as F#m).";
}

}  // namespace corvella
