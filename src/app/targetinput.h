#pragma once
// Input rules shared by the "Modify BPM" and "Modify Pitch" dialogs: which
// typed characters their edits accept, and the conversion of the edit's text
// to a number in the user's locale. GUI thread only.

#include <QChar>
#include <QObject>
#include <QString>

class QLineEdit;

// True when the typed character c may be inserted into text with the caret at
// caret: backspace, '-', the digits and the decimal separator are allowed; a
// separator or '-' already in the text is refused; '-' only at the start.
bool AcceptTargetChar(QChar c, const QString& text, int caret, QChar decimalSeparator);

// The pitch edit's rule: a number as above, or a key ("A", "F#m", "Bb",
// "ebm", "C minor"): the note letters, "#", "♯", "♭", the letters of "m",
// "min(or)", "maj(or)" and spaces. text is the edit's text outside the
// selection that the typed character replaces; a key character is refused
// while it holds digits, a minus or a separator, and those while it holds
// letters, so the two never mix.
bool AcceptPitchTargetChar(QChar c, const QString& text, int caret, QChar decimalSeparator);

// Installs a rule on an edit: typed characters it refuses are dropped.
// Keys without text (arrows, Home, Delete), shortcuts with Ctrl and the
// dialog's keys (Enter, Escape, Tab) pass.
class TTargetKeyFilter : public QObject {
  Q_OBJECT
 public:
  explicit TTargetKeyFilter(QLineEdit* edit);
  // The rule; AcceptTargetChar unless changed. With SelectionReplaced the
  // rule sees the text outside the selection and the caret at its start.
  bool (*Rule)(QChar, const QString&, int, QChar) = AcceptTargetChar;
  bool SelectionReplaced = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLineEdit* edit;
};

// Converts text with the default locale (no digit grouping) and rounds to a
// 32-bit float. On failure shows the error box "'<text>' is not a valid
// floating point value" and returns false.
bool TargetTextToFloat(const QString& text, float& value);
