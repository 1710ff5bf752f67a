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

// Installs the rule on an edit: typed characters it refuses are dropped.
// Keys without text (arrows, Home, Delete), shortcuts with Ctrl and the
// dialog's keys (Enter, Escape, Tab) pass.
class TTargetKeyFilter : public QObject {
  Q_OBJECT
 public:
  explicit TTargetKeyFilter(QLineEdit* edit);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLineEdit* edit;
};

// Converts text with the default locale (no digit grouping) and rounds to a
// 32-bit float. On failure shows the error box "'<text>' is not a valid
// floating point value" and returns false.
bool TargetTextToFloat(const QString& text, float& value);
