#pragma once
// The two small modal dialogs that ask for a target value: a group box with
// a labelled edit and the Ok/Cancel buttons. The edit accepts only the
// characters of AcceptTargetChar. GUI thread only.

#include <QDialog>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TTargetKeyFilter;

class TTargetForm : public QDialog {
  Q_OBJECT
 public:
  TTargetForm(QWidget* parent, const QString& caption, const QString& groupCaption,
              const QString& editLabel, int editWidth, const QString& editObjectName);

  QGroupBox* GroupBox = nullptr;
  QLabel* EditLabel = nullptr;
  QLineEdit* Edit = nullptr;
  TTargetKeyFilter* KeyFilter = nullptr;
  QPushButton* okButton = nullptr;
  QPushButton* cancelButton = nullptr;

 protected:
  void showEvent(QShowEvent*) override;
};
