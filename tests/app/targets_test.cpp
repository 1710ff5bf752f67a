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
  EXPECT_FALSE(AcceptTargetChar(',', "12", 2, dot));
  EXPECT_FALSE(AcceptTargetChar('e', "12", 2, dot));
  EXPECT_FALSE(AcceptTargetChar(' ', "12", 2, dot));
  EXPECT_FALSE(AcceptTargetChar(QChar(0x0661), "", 0, dot));  // Arabic-Indic digit one
  EXPECT_TRUE(AcceptTargetChar(',', "12", 2, QChar(',')));
}

using TargetDialogs = TSettingsSandbox;

// Typing into the dialogs' edits: 1 - 2 gives 12, one separator only, a
// minus only first and once.
TEST_F(TargetDialogs, EditsFilterTypedCharacters) {
  TBPMTargetForm bpmForm;
  TPitchTargetForm pitchForm;
  for (QLineEdit* edit : {bpmForm.bpmEdit, pitchForm.pitchEdit}) {
    EXPECT_EQ(Typed(edit, "1-2"), "12");
    EXPECT_EQ(Typed(edit, "1.5.2"), "1.52");
    EXPECT_EQ(Typed(edit, "-3.5"), "-3.5");
    EXPECT_EQ(Typed(edit, "--3"), "-3");
    EXPECT_EQ(Typed(edit, "12a b,c"), "12");
    edit->setText("12");
    edit->setCursorPosition(0);
    QTest::keyClicks(edit, "-");
    EXPECT_EQ(edit->text(), "-12");
    QTest::keyClick(edit, Qt::Key_End);
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->text(), "-1");
  }
}

TEST_F(TargetDialogs, DecimalSeparatorFollowsTheLocale) {
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  TPitchTargetForm form;
  EXPECT_EQ(Typed(form.pitchEdit, "2.5"), "25");
  EXPECT_EQ(Typed(form.pitchEdit, "2,5,"), "2,5");
  float v = 0;
  EXPECT_TRUE(TargetTextToFloat("2,5", v));
  EXPECT_FLOAT_EQ(v, 2.5f);
}

TEST_F(TargetDialogs, CaptionsAndLayout) {
  TBPMTargetForm bpmForm;
  TPitchTargetForm pitchForm;
  EXPECT_EQ(bpmForm.windowTitle(), "Modify BPM");
  EXPECT_EQ(pitchForm.windowTitle(), "Modify Pitch");
  EXPECT_EQ(bpmForm.size(), QSize(284, 153));
  EXPECT_EQ(pitchForm.size(), QSize(284, 153));
  EXPECT_EQ(bpmForm.GroupBox->title(), " Target BPM ");
  EXPECT_EQ(pitchForm.GroupBox->title(), " Target Pitch  ");
  EXPECT_EQ(bpmForm.EditLabel->text(), "New BPM Value");
  EXPECT_EQ(pitchForm.EditLabel->text(), "Adjustment in semitones");
  EXPECT_EQ(bpmForm.bpmEdit->width(), 201);
  EXPECT_EQ(pitchForm.pitchEdit->width(), 193);
  EXPECT_EQ(pitchForm.pitchEdit->text(), "0");
  EXPECT_EQ(bpmForm.okButton->text(), "Ok");
  EXPECT_EQ(bpmForm.cancelButton->text(), "Cancel");
  EXPECT_EQ(bpmForm.okButton->size(), QSize(75, 25));
}

// Text that is not a number is refused with the conversion error box.
TEST_F(TargetDialogs, ConversionErrors) {
  for (const QString& text : {QString(), QString("-"), QString("."), QString("1.2.3")}) {
    fixtures::TMessageObserver seen;
    float v = 42;
    EXPECT_FALSE(TargetTextToFloat(text, v)) << text.toStdString();
    EXPECT_EQ(v, 42);
    ASSERT_EQ(seen.messages().size(), 1u);
    EXPECT_EQ(seen.messages()[0].icon, TMsgIcon::Error);
    EXPECT_EQ(seen.texts()[0], QString("'%1' is not a valid floating point value").arg(text));
  }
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
    TBPMTargetForm form;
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
  TPitchTargetForm form;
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
  TPitchTargetForm pitchForm;
  TBPMTargetForm bpmForm;
  const struct {
    const char* typed;
    const char* pitch;
    const char* bpm;
  } cases[] = {
      {"F#m", "F#m", ""},           {"Bb minor", "Bb minor", ""}, {"ebm", "ebm", ""},
      {"12a", "12", "12"},          {"Am3", "Am", "3"},            {"-2.5", "-2.5", "-2.5"},
      {"x,q!", "", ""},             {"C-1", "C", "-1"},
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
