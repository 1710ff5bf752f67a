#include "app/targetinput.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QLocale>
#include <QTest>

#include "app/bpmtargetdialog.h"
#include "app/pitchtargetdialog.h"
#include "appfixture.h"

namespace corvella {}
using namespace corvella;

namespace {

QString Typed(QLineEdit* edit, const QString& keys) {
  edit->clear();
  QTest::keyClicks(edit, keys);
  return edit->text();
}

}  // namespace

TEST(TargetKeys, CharacterRule) {
  const QChar dot('.');
  EXPECT_TRUE(AcceptTargetChar('5', "", 0, dot));
  EXPECT_TRUE(AcceptTargetChar(QChar(8), "12", 2, dot));
  EXPECT_TRUE(AcceptTargetChar('-', "12", 0, dot));
  EXPECT_FALSE(AcceptTargetChar('-', "12", 1, dot));
  EXPECT_FALSE(AcceptTargetChar('-', "-12", 0, dot));
  EXPECT_TRUE(AcceptTargetChar('.', "12", 2, dot));
  EXPECT_FALSE(AcceptTargetChar('.', "1.2", 3, dot));
  EXPECT_TRUE(AcceptTargetChar(',', "12", 2, dot));  // a comma is a decimal separator too
  EXPECT_FALSE(AcceptTargetChar(',', "1.2", 3, dot));
  EXPECT_FALSE(AcceptTargetChar('.', "1,2", 3, dot));
  EXPECT_FALSE(AcceptTargetChar('e', "12", 2, dot));
  EXPECT_FALSE(AcceptTargetChar(' ', "12", 2, dot));
  EXPECT_FALSE(AcceptTargetChar(QChar(0x0661), "", 0, dot));  // Arabic-Indic digit one
  EXPECT_TRUE(AcceptTargetChar(',', "12", 2, QChar(',')));
}

using TargetDialogs = TSettingsSandbox;

// Typing into the dialogs' edits: 1 - 2 gives 12, one separator only, a
// minus only first and once.
TEST_F(TargetDialogs, EditsFilterTypedCharacters) {
  BpmTargetDialog bpmForm;
  PitchTargetDialog pitchForm;
  for (QLineEdit* edit : {bpmForm.bpmEdit, pitchForm.pitchEdit}) {
    EXPECT_EQ(Typed(edit, "1-2"), "12");
    EXPECT_EQ(Typed(edit, "1.5.2"), "1.52");
    EXPECT_EQ(Typed(edit, "-3.5"), "-3.5");
    EXPECT_EQ(Typed(edit, "--3"), "-3");
    EXPECT_EQ(Typed(edit, "12a b,c"), "12,");
    edit->setText("12");
    edit->setCursorPosition(0);
    QTest::keyClicks(edit, "-");
    EXPECT_EQ(edit->text(), "-12");
    QTest::keyClick(edit, Qt::Key_End);
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->text(), "-1");
  }
}

// The locale's separator, a point and a comma all read as the decimal
// separator; anything else is refused with a reason for the dialog to show.
TEST_F(TargetDialogs, TargetNumbersTakeAPointOrACommaAndNothingElse) {
  const QString notANumber = "\u201c%1\u201d is not a number: use digits and at most one decimal point or comma (such as 128.5).";
  const QString noDigits = "\u201c%1\u201d is not a number: type some digits (such as 128.5).";
  const struct {
    const char* text;
    bool ok;
    double value;
    QString reason;
  } cases[] = {
      {"130,5", true, 130.5, ""},
      {"130.5", true, 130.5, ""},
      {" 128 ", true, 128, ""},
      {"-3,5", true, -3.5, ""},
      {"7.", true, 7, ""},
      {"1e2", false, 0, notANumber.arg("1e2")},
      {"1,234.5", false, 0, notANumber.arg("1,234.5")},
      {"1.2.3", false, 0, notANumber.arg("1.2.3")},
      {"12 5", false, 0, notANumber.arg("12 5")},
      {"", false, 0, "Type a number."},
      {"  ", false, 0, "Type a number."},
      {"-", false, 0, noDigits.arg("-")},
      {".", false, 0, noDigits.arg(".")},
  };
  for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::German, QLocale::Germany)}) {
    QLocale::setDefault(locale);
    for (const auto& c : cases) {
      double value = -1;
      QString reason;
      EXPECT_EQ(ParseTargetNumber(c.text, value, reason), c.ok) << c.text;
      if (c.ok)
        EXPECT_DOUBLE_EQ(value, c.value) << c.text;
      else
        EXPECT_EQ(reason, c.reason) << c.text;
    }
  }
  // Typing: the German edit takes "2,5" and "2.5" alike, one separator only,
  // and a refused character is named on the dialog's note line.
  PitchTargetDialog form;
  EXPECT_EQ(Typed(form.pitchEdit, "2.5"), "2.5");
  EXPECT_EQ(Typed(form.pitchEdit, "2,5,"), "2,5");
  BpmTargetDialog bpm;
  EXPECT_EQ(Typed(bpm.bpmEdit, "1e"), "1");
  EXPECT_TRUE(bpm.NoteLabel->text().startsWith("\u201ce\u201d cannot be typed here."))
      << bpm.NoteLabel->text().toStdString();
}

TEST_F(TargetDialogs, CaptionsAndLayout) {
  BpmTargetDialog bpmForm;
  PitchTargetDialog pitchForm;
  EXPECT_EQ(bpmForm.windowTitle(), "Modify BPM");
  EXPECT_EQ(pitchForm.windowTitle(), "Modify Pitch");
  EXPECT_EQ(bpmForm.GroupBox->title(), " Target BPM ");
  EXPECT_EQ(pitchForm.GroupBox->title(), " Target Pitch  ");
  EXPECT_EQ(bpmForm.EditLabel->text(), "New BPM Value");
  // The pitch dialog says that it takes a key too.
  EXPECT_EQ(pitchForm.EditLabel->text(), "Semitones, or a key such as F#m");
  EXPECT_TRUE(pitchForm.pitchEdit->toolTip().contains("F#m"));
  bpmForm.show();
  pitchForm.show();
  EXPECT_GE(bpmForm.bpmEdit->width(), 201);
  EXPECT_GE(pitchForm.pitchEdit->width(), 193);
  EXPECT_EQ(pitchForm.pitchEdit->text(), "0");
  EXPECT_EQ(bpmForm.okButton->text(), "Ok");
  EXPECT_EQ(bpmForm.cancelButton->text(), "Cancel");
  EXPECT_GE(bpmForm.okButton->width(), 75);
  EXPECT_GE(bpmForm.okButton->height(), 25);
}

// A text the dialog's check refuses keeps it open with the reason; one it
// takes closes it.
TEST_F(TargetDialogs, RefusedTextKeepsTheDialogOpenWithTheReason) {
  BpmTargetDialog form;
  form.Check = [](const QString& text) {
    return text == "128" ? TargetCheck{true, "Tempo +6.7 %"}
                         : TargetCheck{false, "Choose a target between 60.0 and 240.0 BPM."};
  };
  form.show();
  form.setResult(-1);
  form.bpmEdit->setText("300");
  form.okButton->click();
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(form.result(), -1);
  EXPECT_EQ(form.NoteLabel->text(), "Choose a target between 60.0 and 240.0 BPM.");
  form.bpmEdit->clear();
  QTest::keyClicks(form.bpmEdit, "128");
  EXPECT_EQ(form.NoteLabel->text(), "Tempo +6.7 %");  // said while typing
  form.okButton->click();
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.result(), QDialog::Accepted);
}

// The digit filter leaves the dialog its keys: Enter and keypad Enter are OK,
// Escape is Cancel, Tab moves the focus on.
TEST_F(TargetDialogs, EnterEscapeAndTabReachTheDialog) {
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int result;
  } cases[] = {{Qt::Key_Return, Qt::NoModifier, QDialog::Accepted},
               {Qt::Key_Enter, Qt::KeypadModifier, QDialog::Accepted},
               {Qt::Key_Escape, Qt::NoModifier, QDialog::Rejected}};
  for (const auto& c : cases) {
    BpmTargetDialog form;
    form.show();
    QApplication::setActiveWindow(&form);
    form.bpmEdit->setFocus();
    QTest::keyClicks(form.bpmEdit, "128");
    form.setResult(-1);
    QTest::keyClick(form.bpmEdit, c.key, c.modifiers);
    EXPECT_EQ(form.result(), c.result) << c.key;
    EXPECT_FALSE(form.isVisible()) << c.key;
    EXPECT_EQ(form.bpmEdit->text(), "128") << c.key;
  }
  PitchTargetDialog form;
  form.show();
  QApplication::setActiveWindow(&form);
  form.pitchEdit->setFocus();
  ASSERT_TRUE(form.pitchEdit->hasFocus());
  QTest::keyClick(form.pitchEdit, Qt::Key_Tab);
  EXPECT_FALSE(form.pitchEdit->hasFocus());
  EXPECT_TRUE(form.isVisible());
}

// The pitch edit also takes a key; a key and a number never mix, and a
// selection being typed over does not count.
TEST_F(TargetDialogs, PitchEditTakesAKeyOrANumber) {
  PitchTargetDialog pitchForm;
  BpmTargetDialog bpmForm;
  const struct {
    const char* typed;
    const char* pitch;
    const char* bpm;
  } cases[] = {
      {"F#m", "F#m", ""},           {"Bb minor", "Bb minor", ""}, {"ebm", "ebm", ""},
      {"12a", "12", "12"},          {"Am3", "Am", "3"},            {"-2.5", "-2.5", "-2.5"},
      {"x,q!", ",", ","},             {"C-1", "C", "-1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Typed(pitchForm.pitchEdit, c.typed), c.pitch) << c.typed;
    EXPECT_EQ(Typed(bpmForm.bpmEdit, c.typed), c.bpm) << c.typed;
  }
  for (const char* over : {"2.5", "-3"}) {
    pitchForm.pitchEdit->setText(over);
    pitchForm.pitchEdit->selectAll();
    QTest::keyClicks(pitchForm.pitchEdit, "G");
    EXPECT_EQ(pitchForm.pitchEdit->text(), "G") << over;
  }
  pitchForm.pitchEdit->setText("Am");
  pitchForm.pitchEdit->selectAll();
  QTest::keyClicks(pitchForm.pitchEdit, "-4");
  EXPECT_EQ(pitchForm.pitchEdit->text(), "-4");
}
