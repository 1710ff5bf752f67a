#pragma once
// Input rules shared by the "Modify BPM" and "Modify Pitch" dialogs: which
// typed characters their edits accept, and the conversion of the edit's text
// to a number in the user's locale. GUI thread only.

#include <QChar>
#include <QObject>
#include <QString>
#include <functional>

class QLineEdit;

namespace corvella {

// True when the typed character c may be inserted into text with the caret at
// caret: backspace, '-', the digits and a decimal separator (the locale's,
// a point or a comma) are allowed; a second separator of any kind or a
// second '-' is refused; '-' only at the start.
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
class TargetKeyFilter : public QObject {
  Q_OBJECT
 public:
  explicit TargetKeyFilter(QLineEdit* edit);
  // The rule; AcceptTargetChar unless changed. With SelectionReplaced the
  // rule sees the text outside the selection and the caret at its start.
  bool (*Rule)(QChar, const QString&, int, QChar) = AcceptTargetChar;
  bool SelectionReplaced = false;
  // Told of each refused character, so that the dialog can say why.
  std::function<void(QChar)> OnRefused;
  // What may be typed, in a sentence (the dialog shows it after a refusal).
  QString Hint = "Type a number such as 128 or 128.5 (with a point or a comma).";

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLineEdit* edit;
};

// Reads a target number: an optional '-', digits and at most one decimal
// separator, which may be the locale's, a point or a comma; spaces around
// are ignored. No digit grouping, no exponent. On failure returns false
// and sets reason to a sentence for the user.
bool ParseTargetNumber(const QString& text, double& value, QString& reason);

}  // namespace corvella
