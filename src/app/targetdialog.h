#pragma once
// The two small modal dialogs that ask for a target value: a group box with
// a labelled edit, a line that says what the value will do (or why it
// cannot be taken), and the Ok/Cancel buttons. The dialog sizes itself to
// its text with any font. The edit accepts only the characters of its rule;
// a refused character is named on the note line. GUI thread only.

#include <QDialog>
#include <functional>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace corvella {

class TargetKeyFilter;

// What a target text would do: ok with a note on its effect ("Tempo
// +6.7 %"), or not ok with the reason.
struct TargetCheck {
  bool ok = false;
  QString note;
};

class TargetDialog : public QDialog {
  Q_OBJECT
 public:
  TargetDialog(QWidget* parent, const QString& caption, const QString& groupCaption,
              const QString& editLabel, int editWidth, const QString& editObjectName);

  QGroupBox* GroupBox = nullptr;
  QLabel* EditLabel = nullptr;
  QLineEdit* Edit = nullptr;
  QLabel* NoteLabel = nullptr;  // the effect of the text, or why it is refused
  TargetKeyFilter* KeyFilter = nullptr;
  QPushButton* okButton = nullptr;
  QPushButton* cancelButton = nullptr;

  // Judges the edit's text as it changes and at OK; OK with a text it
  // refuses keeps the dialog open with the reason. Unset: any text is taken.
  std::function<TargetCheck(const QString& text)> Check;
  // Shows the judgement of the current text (also called as it changes).
  void UpdateNote();
  // Shows a message on the note line (a refusal when error).
  void ShowNote(const QString& text, bool error);

  void accept() override;

 protected:
  void showEvent(QShowEvent*) override;
};

}  // namespace corvella
