/*
 * Builds a modal dialog for a target value with hand-placed geometry: a group box holding a
 * labelled edit, and Ok and Cancel buttons wired to accept and reject. The edit gets a
 * TTargetKeyFilter. There is no check of the text and no note line, so the owner reads Edit itself
 * after exec returns.
 */
#include "app/targetform.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/targetinput.h"
#include "widgets/fonts.h"

TTargetForm::TTargetForm(QWidget* parent, const QString& caption, const QString& groupCaption,
                         const QString& editLabel, int editWidth, const QString& editObjectName)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setWindowTitle(caption);
  // Fixed pixel sizes and positions throughout, not scaled to the font.
  setFixedSize(284, 153);
  setFont(UiFont(11));
  setModal(true);

  GroupBox = new QGroupBox(groupCaption, this);
  GroupBox->setGeometry(8, 8, 268, 97);
  EditLabel = new QLabel(editLabel, GroupBox);
  EditLabel->move(16, 28);
  Edit = new QLineEdit(GroupBox);
  Edit->setObjectName(editObjectName);
  Edit->setGeometry(16, 46, editWidth, 21);
  EditLabel->setBuddy(Edit);
  KeyFilter = new TTargetKeyFilter(Edit);

  okButton = new QPushButton("Ok", this);
  okButton->setObjectName("okButton");
  okButton->setGeometry(120, 117, 75, 25);
  okButton->setDefault(true);
  cancelButton = new QPushButton("Cancel", this);
  cancelButton->setObjectName("cancelButton");
  cancelButton->setGeometry(201, 117, 75, 25);
  connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void TTargetForm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Focus and a full selection let the first keystroke replace the starting text.
  Edit->setFocus();
  Edit->selectAll();
}
