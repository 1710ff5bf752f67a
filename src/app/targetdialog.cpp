/*
 * Builds the modal target dialog and keeps its note line in step with the edit. The Check callback
 * set by the owner judges the text on each user edit, when the dialog is shown, and again at OK,
 * where a refusal keeps the dialog open. Refused keystrokes reach the note through the key
 * filter's OnRefused, followed by the filter's Hint. The layout has a fixed-size constraint, so
 * ShowNote re-runs the layout when a note needs more height.
 */
#include "app/targetdialog.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/targetinput.h"
#include "widgets/fonts.h"

namespace corvella {

TargetDialog::TargetDialog(QWidget* parent, const QString& caption, const QString& groupCaption,
                         const QString& editLabel, int editWidth, const QString& editObjectName)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setWindowTitle(caption);
  setFont(UiFont(11));
  setModal(true);

  GroupBox = new QGroupBox(groupCaption, this);
  EditLabel = new QLabel(editLabel, GroupBox);
  Edit = new QLineEdit(GroupBox);
  Edit->setObjectName(editObjectName);
  // The design's width at the design's font, wider with a wider font.
  const QFontMetrics fm(font());
  // The minimum width is the larger of editWidth and the width of 24 zero digits in the dialog's
  // font.
  Edit->setMinimumWidth(std::max(editWidth, fm.horizontalAdvance(QStringLiteral("0")) * 24));
  EditLabel->setBuddy(Edit);
  KeyFilter = new TargetKeyFilter(Edit);
  NoteLabel = new QLabel(GroupBox);
  NoteLabel->setObjectName("noteLabel");
  NoteLabel->setWordWrap(true);
  // Room for two lines, so that a note appearing does not resize the dialog.
  NoteLabel->setMinimumHeight(fm.lineSpacing() * 2);
  NoteLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto* group = new QVBoxLayout(GroupBox);
  group->addWidget(EditLabel);
  group->addWidget(Edit);
  group->addWidget(NoteLabel);

  okButton = new QPushButton("Ok", this);
  okButton->setObjectName("okButton");
  okButton->setDefault(true);
  cancelButton = new QPushButton("Cancel", this);
  cancelButton->setObjectName("cancelButton");
  for (QPushButton* b : {okButton, cancelButton})
    b->setMinimumSize(std::max(75, fm.horizontalAdvance(b->text()) + 24), std::max(25, fm.height() + 10));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(okButton);
  buttons->addWidget(cancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->addWidget(GroupBox);
  layout->addLayout(buttons);
  // The dialog is as large as its text needs, and not resizable.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // Refusals are shown as errors. Hint is read when a character is refused, so a Hint set after
  // construction is the one shown.
  KeyFilter->OnRefused = [this](QChar c) {
    ShowNote(QString("\u201c%1\u201d cannot be typed here. %2").arg(c, KeyFilter->Hint), true);
  };
  // textEdited fires only on user edits, not on setText, so the starting text is judged in
  // showEvent instead.
  connect(Edit, &QLineEdit::textEdited, this, [this] { UpdateNote(); });
  connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void TargetDialog::ShowNote(const QString& text, bool error) {
  QPalette p = NoteLabel->palette();
  // Red for an error; otherwise the dialog's own text colour, which also clears a red left from an
  // earlier refusal.
  p.setColor(QPalette::WindowText, error ? QColor(176, 0, 0) : palette().color(QPalette::WindowText));
  NoteLabel->setPalette(p);
  NoteLabel->setText(text);
  // A long note takes more lines; the dialog grows to show it whole.
  const int lines = std::max(2 * NoteLabel->fontMetrics().lineSpacing(), NoteLabel->heightForWidth(NoteLabel->width()));
  if (lines > NoteLabel->minimumHeight()) {
    NoteLabel->setMinimumHeight(lines);
    // Invalidating and then activating makes the fixed-size layout recompute its size at once.
    GroupBox->layout()->invalidate();
    layout()->activate();
  }
}

void TargetDialog::UpdateNote() {
  if (!Check) {
    ShowNote(QString(), false);
    return;
  }
  const TargetCheck c = Check(Edit->text());
  // While typing, an unfinished number is not an error yet.
  ShowNote(c.note, !c.ok && !Edit->text().trimmed().isEmpty());
}

void TargetDialog::accept() {
  if (Check) {
    const TargetCheck c = Check(Edit->text());
    if (!c.ok) {
      ShowNote(c.note, true);
      Edit->setFocus();
      return;
    }
  }
  QDialog::accept();
}

void TargetDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // The owner sets the edit's text before exec, so judging it here shows the note for the starting
  // value.
  UpdateNote();
  Edit->setFocus();
  // With everything selected, the first keystroke replaces the starting value.
  Edit->selectAll();
}

}  // namespace corvella
