// The main window's keys, the volume control, the pitch target given as a
// key and the BPM read at double or half tempo, on real widgets offscreen.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QTimer>
#include <cmath>

#include "app/mainwindow.h"
#include "app/pitchtargetdialog.h"
#include "app/bpmtargetdialog.h"
#include "app/transport.h"
#include "appfixture.h"
#include "base/settingsrecord.h"
#include "playback/audiooutput.h"
#include "playback/streamplayer.h"
#include "waveview/waveview.h"
#include "widgets/gradientbutton.h"
#include "widgets/gradientslider.h"

namespace corvella {}
using namespace corvella;

namespace {

class WindowKeys : public TSettingsSandbox {
 protected:
  void SetUp() override {
    TSettingsSandbox::SetUp();
    QuietStart();
  }
  // The window on screen and active, as the user has it.
  static void Activate(QWidget& w) {
    w.show();
    QApplication::setActiveWindow(&w);
    QApplication::processEvents();
  }
  // A stereo tone of the given length, opened in the window.
  void OpenSong(MainWindow& w, double seconds) {
    const QString path = temp.file("song.wav");
    fixtures::WriteWav(path, fixtures::Tone(440, seconds));
    ASSERT_TRUE(w.openfile(path));
  }
};

TEST_F(WindowKeys, VolumeComesFromTheStoredSettingClampedToItsRange) {
  const struct {
    QVariant stored;
    double db;
    int32_t hundredths;
    const char* label;
    int32_t storedAtExit;
  } cases[] = {
      {10000, -10, -1000, "-10 dB", 10000},  // the default: the level playback always had
      {5000, -30, -3000, "-30 dB", 5000},
      {12500, 0, 0, "0 dB", 12500},
      {2500, -40, -4000, "-40 dB", 2500},
      {7375, -20.5, -2050, "-20.5 dB", 7375},
      {20000, 0, 0, "0 dB", 12500},  // beyond the loudest
      {-7, -40, -4000, "-40 dB", 2500},
      {"loud", -10, -1000, "-10 dB", 10000},  // not a number: the default
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.toString().toStdString());
    Put("volume", c.stored);
    {
      MainWindow w;
      EXPECT_DOUBLE_EQ(w.VolumeBar->Position(), c.db);
      EXPECT_EQ(w.transport->Volume(), c.hundredths);
      EXPECT_EQ(w.VolumeLabel->text(), c.label);
    }
    EXPECT_EQ(Store()->value("Settings/volume").toString(), QString::number(c.storedAtExit));
  }
}

TEST_F(WindowKeys, MovingTheVolumeIsStoredAndMMutesWhateverHasTheFocus) {
  {
    MainWindow w;
    Activate(w);
    w.VolumeBar->SetPosition(-20.5);
    EXPECT_EQ(w.config.volume, 7375);
    EXPECT_EQ(w.transport->Volume(), -2050);
    EXPECT_EQ(w.VolumeLabel->text(), "-20.5 dB");
    for (QWidget* focus : std::initializer_list<QWidget*>{w.view, w.VolumeBar, w.PlayButton}) {
      SCOPED_TRACE(focus->objectName().toStdString());
      focus->setFocus();
      QTest::keyClick(focus, Qt::Key_M);
      EXPECT_TRUE(w.Volume().Muted());
      EXPECT_EQ(w.transport->Volume(), StreamPlayer::kVolumeMin);
      EXPECT_EQ(w.VolumeLabel->text(), "muted");
      EXPECT_EQ(w.config.volume, 7375);  // muting is not a volume setting
      QTest::keyClick(focus, Qt::Key_M);
      EXPECT_FALSE(w.Volume().Muted());
      EXPECT_EQ(w.transport->Volume(), -2050);
    }
    // Moving the volume while muted is a wish to hear it.
    w.Volume().ToggleMute();
    w.VolumeBar->SetPosition(-6);
    EXPECT_FALSE(w.Volume().Muted());
    EXPECT_EQ(w.transport->Volume(), -600);
    // The slider's own range is the control's: nothing below -40 dB.
    w.VolumeBar->SetPosition(-41);
    EXPECT_EQ(w.VolumeBar->Position(), -6);
  }
  EXPECT_EQ(Store()->value("Settings/volume").toString(), "11000");
}

// The tempo, pitch and timbre keys step from wherever the focus is.
TEST_F(WindowKeys, SliderKeysStepFromAnyFocus) {
  MainWindow w;
  Activate(w);
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QLabel* MainWindow::*readout;
    const char* expected;
  } steps[] = {
      {Qt::Key_W, Qt::NoModifier, &MainWindow::TempoLabel, "+1.0 %"},
      {Qt::Key_W, Qt::NoModifier, &MainWindow::TempoLabel, "+2.0 %"},
      {Qt::Key_Q, Qt::NoModifier, &MainWindow::TempoLabel, "+1.0 %"},
      {Qt::Key_Q, Qt::NoModifier, &MainWindow::TempoLabel, "0.0 %"},
      {Qt::Key_Q, Qt::NoModifier, &MainWindow::TempoLabel, "-1.0 %"},
      {Qt::Key_R, Qt::NoModifier, &MainWindow::ScaleLabel, "+0.1 st"},
      {Qt::Key_R, Qt::ShiftModifier, &MainWindow::ScaleLabel, "+1.1 st"},
      {Qt::Key_E, Qt::ShiftModifier, &MainWindow::ScaleLabel, "+0.1 st"},
      {Qt::Key_E, Qt::NoModifier, &MainWindow::ScaleLabel, "0.0 st"},
      {Qt::Key_E, Qt::NoModifier, &MainWindow::ScaleLabel, "-0.1 st"},
      {Qt::Key_F, Qt::NoModifier, &MainWindow::TimbreLabel, "+0.1 st"},
      {Qt::Key_D, Qt::ShiftModifier, &MainWindow::TimbreLabel, "-0.9 st"},
      {Qt::Key_F, Qt::ShiftModifier, &MainWindow::TimbreLabel, "+0.1 st"},
      {Qt::Key_D, Qt::NoModifier, &MainWindow::TimbreLabel, "0.0 st"},
  };
  for (QWidget* focus : std::initializer_list<QWidget*>{w.view, w.tempobar, w.PitchBar, w.OpenButton}) {
    SCOPED_TRACE(focus->objectName().toStdString());
    w.tempobar->SetPosition(0);
    w.PitchBar->SetPosition(0);
    w.TimbreBar->SetPosition(0);
    focus->setFocus();
    for (const auto& s : steps) {
      QTest::keyClick(focus, s.key, s.modifiers);
      EXPECT_EQ((w.*s.readout)->text(), s.expected) << QKeySequence(QKeyCombination(s.modifiers, s.key)).toString().toStdString();
    }
  }
  // From a tempo between whole percents the next whole one in that direction.
  w.tempobar->SetPosition(111.73);  // +6.7 %
  w.Keys().StepTempo(1);
  EXPECT_EQ(w.TempoLabel->text(), "+7.0 %");
  w.tempobar->SetPosition(111.73);
  w.Keys().StepTempo(-1);
  EXPECT_EQ(w.TempoLabel->text(), "+6.0 %");
  // The ends hold.
  w.tempobar->SetPosition(1199);
  w.Keys().StepTempo(1);
  EXPECT_EQ(w.tempobar->Position(), 1200);
  w.tempobar->SetPosition(-1200);
  w.Keys().StepTempo(-1);
  EXPECT_EQ(w.tempobar->Position(), -1200);
  w.PitchBar->SetPosition(115);
  w.Keys().StepPitch(10);
  EXPECT_EQ(w.PitchBar->Position(), 120);
  w.TimbreBar->SetPosition(-115);
  w.Keys().StepTimbre(-10);
  EXPECT_EQ(w.TimbreBar->Position(), -120);
}

// The tempo slider's own keys step by whole percents: 1 % an arrow or a
// wheel notch, 10 % a page, evenly, from any tempo and up to its ends.
TEST_F(WindowKeys, TempoSliderKeysStepByWholePercents) {
  MainWindow w;
  Activate(w);
  w.tempobar->setFocus();
  const struct {
    Qt::Key key;
    const char* expected;
  } steps[] = {
      {Qt::Key_Right, "+1.0 %"},  {Qt::Key_Right, "+2.0 %"},  {Qt::Key_Right, "+3.0 %"},
      {Qt::Key_Up, "+4.0 %"},     {Qt::Key_PageUp, "+14.0 %"}, {Qt::Key_PageUp, "+24.0 %"},
      {Qt::Key_Left, "+23.0 %"},  {Qt::Key_Down, "+22.0 %"},  {Qt::Key_PageDown, "+12.0 %"},
      {Qt::Key_PageDown, "+2.0 %"}, {Qt::Key_PageDown, "-8.0 %"}, {Qt::Key_Left, "-9.0 %"},
      {Qt::Key_PageDown, "-19.0 %"}, {Qt::Key_Home, "-50.0 %"}, {Qt::Key_Left, "-50.0 %"},
      {Qt::Key_Right, "-49.0 %"}, {Qt::Key_End, "+100.0 %"},  {Qt::Key_PageUp, "+100.0 %"},
      {Qt::Key_PageDown, "+90.0 %"},
  };
  for (const auto& s : steps) {
    QTest::keyClick(w.tempobar, s.key);
    EXPECT_EQ(w.TempoLabel->text(), s.expected) << QKeySequence(s.key).toString().toStdString();
  }
  // From +6.7 % (a SET BPM result) the first step goes to the next whole one.
  w.tempobar->SetPosition(111.73);
  QTest::keyClick(w.tempobar, Qt::Key_Right);
  EXPECT_EQ(w.TempoLabel->text(), "+7.0 %");
  w.tempobar->SetPosition(111.73);
  QTest::keyClick(w.tempobar, Qt::Key_PageDown);
  EXPECT_EQ(w.TempoLabel->text(), "-3.0 %");
}

TEST_F(WindowKeys, DoubleClickResetsASliderFromItselfItsNameOrItsValue) {
  MainWindow w;
  Activate(w);
  const struct {
    GradientSlider* slider;
    double position;
    std::vector<QWidget*> targets;
  } cases[] = {
      {w.tempobar, 300, {w.tempobar, w.tempoTitle, w.TempoLabel}},
      {w.PitchBar, -35, {w.PitchBar, w.pitchTitle, w.ScaleLabel}},
      {w.TimbreBar, 55, {w.TimbreBar, w.timbreTitle, w.TimbreLabel}},
  };
  for (const auto& c : cases)
    for (QWidget* target : c.targets) {
      SCOPED_TRACE(target->objectName().toStdString());
      c.slider->SetPosition(c.position);
      // Away from the slider's middle, where a single press would put it anyway.
      QTest::mouseDClick(target, Qt::LeftButton, {}, QPoint(target->width() / 4, target->height() / 2));
      EXPECT_EQ(c.slider->Position(), 0);
    }
  EXPECT_EQ(w.TempoLabel->text(), "0.0 %");
  EXPECT_EQ(w.ScaleLabel->text(), "0.0 st");
}

TEST_F(WindowKeys, CtrlArrowsMoveTheCursorBySecondsFromAnyFocus) {
  MainWindow w;
  Activate(w);
  OpenSong(w, 12.0);
  const int64_t second = 44100;
  const struct {
    Qt::KeyboardModifiers modifiers;
    Qt::Key key;
    int64_t from;
    int64_t to;
  } cases[] = {
      {Qt::ControlModifier, Qt::Key_Right, 3 * second, 4 * second},
      {Qt::ControlModifier, Qt::Key_Left, 3 * second, 2 * second},
      {Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Right, 3 * second, 8 * second},
      {Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Left, 3 * second, 0},  // held at the start
      {Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Right, 10 * second, 12 * second - 1},
  };
  for (QWidget* focus : std::initializer_list<QWidget*>{w.view, w.tempobar, w.PlayButton}) {
    SCOPED_TRACE(focus->objectName().toStdString());
    for (const auto& c : cases) {
      w.view->SetCursorPos(c.from);
      focus->setFocus();
      QTest::keyClick(focus, c.key, c.modifiers);
      EXPECT_EQ(w.view->CursorPos, c.to) << c.from << " " << c.key << " " << c.modifiers.toInt();
      EXPECT_FALSE(w.songInfo->text().contains("Selection"));
    }
  }
  // Shift alone still extends the selection by a pixel.
  w.view->SetCursorPos(3 * second);
  w.view->setFocus();
  QTest::keyClick(w.view, Qt::Key_Right, Qt::ShiftModifier);
  QTest::keyRelease(w.view, Qt::Key_Shift);
  // The status strip shows it: from 3.0 s, less than a tenth of a second long.
  EXPECT_TRUE(w.songInfo->text().contains("Selection 00:00:03.0 – 00:00:03.0 (00:00:00.0)"))
      << w.songInfo->text().toStdString();
}

// Each key the window binds appears in the help, and the help also names
// the keys of the waveform view.
TEST_F(WindowKeys, HelpListsEveryKey) {
  MainWindow w;
  Activate(w);
  QTest::keyClick(w.view, Qt::Key_F1);
  ASSERT_NE(w.Keys().keyHelp, nullptr);
  EXPECT_TRUE(w.Keys().keyHelp->isVisible());
  const QLabel* text = w.Keys().keyHelp->findChild<QLabel*>("keyHelpText");
  ASSERT_NE(text, nullptr);
  // Every help line is shown.
  QStringList listed;
  for (const KeyHelpLine& l : KeyHelpLines()) {
    EXPECT_TRUE(text->text().contains(QString(l.keys).toHtmlEscaped())) << l.keys;
    EXPECT_TRUE(text->text().contains(QString(l.action).toHtmlEscaped())) << l.action;
    // "Ctrl+Left / Right" stands for Ctrl+Left and Ctrl+Right.
    const QStringList parts = QString(l.keys).split(" / ");
    const QString first = parts.first();
    const QString prefix = first.size() > 1 && first.lastIndexOf('+') > 0 ? first.left(first.lastIndexOf('+') + 1) : QString();
    for (const QString& p : parts) listed << (p.contains('+') || prefix.isEmpty() ? p : prefix + p);
  }
  for (const char* other : {"+", "-", "Z", "0", "Wheel", "Ctrl+Wheel", "L", "Space", "Enter", "Esc",
                            "Ctrl+O", "Ctrl+S", "Ctrl+Q", "F1", "M"})
    EXPECT_TRUE(listed.contains(other)) << other;
  // Every shortcut of the window is listed, and no two share a key.
  QStringList bound;
  for (const QShortcut* s : w.findChildren<QShortcut*>(Qt::FindDirectChildrenOnly)) {
    QString key = s->key().toString(QKeySequence::PortableText);
    key.replace("Num+", "").replace("Return", "Enter").replace("Escape", "Esc");
    EXPECT_TRUE(listed.contains(key)) << key.toStdString();
    bound << s->key().toString(QKeySequence::PortableText);
  }
  EXPECT_GE(bound.size(), 20);
  EXPECT_EQ(bound.removeDuplicates(), 0);
}

// Typing into a dialog's edit reaches the edit, not the window's keys.
TEST_F(WindowKeys, KeysStayWithTheEditOfADialog) {
  MainWindow w;
  Activate(w);
  PitchTargetDialog pitchForm(&w);
  pitchForm.show();
  QApplication::setActiveWindow(&pitchForm);
  pitchForm.pitchEdit->setFocus();
  pitchForm.pitchEdit->clear();
  QTest::keyClicks(pitchForm.pitchEdit, "Ebm");
  QTest::keyClick(pitchForm.pitchEdit, Qt::Key_M);
  QTest::keyClick(pitchForm.pitchEdit, Qt::Key_Space);
  EXPECT_EQ(pitchForm.pitchEdit->text(), "Ebmm ");
  EXPECT_FALSE(w.Volume().Muted());
  EXPECT_EQ(w.PitchBar->Position(), 0);
  EXPECT_EQ(w.tempobar->Position(), 0);
  EXPECT_FALSE(w.Keys().keyHelp && w.Keys().keyHelp->isVisible());
}

TEST_F(WindowKeys, PitchTargetTakesAKeyAndMovesToItsNearestShift) {
  MainWindow w;
  w.Targets().songKey = *ParseKey("Bm");
  const struct {
    const char* text;
    double position;
  } cases[] = {
      {"C#m", 20},  {"Am", -20},      {"F", 60},  // a tritone goes up
      {"bbm", -10}, {"D", 30},        {" g ", -40}, {"Eb minor", 40},
      {"B", 0},     {"F\u266fm", -50}, {"3", 30},    {"-1.5", -15},
  };
  for (const auto& c : cases) {
    fixtures::TMessageObserver seen;
    w.PitchBar->SetPosition(5);
    w.Targets().ApplyPitchTarget(QString::fromUtf8(c.text));
    EXPECT_EQ(w.PitchBar->Position(), c.position) << c.text;
    EXPECT_TRUE(seen.texts().isEmpty()) << c.text;
  }
  // The read-out names the key heard.
  w.Targets().ApplyPitchTarget("C#m");
  EXPECT_TRUE(w.bpmCaption->text().contains("C#m")) << w.bpmCaption->text().toStdString();
  // Neither a number nor a key: the message says what is allowed.
  for (const char* text : {"H", "Ab#", "m"}) {
    fixtures::TMessageObserver seen;
    w.Targets().ApplyPitchTarget(text);
    EXPECT_EQ(w.PitchBar->Position(), 20) << text;
    ASSERT_EQ(seen.texts().size(), 1) << text;
    EXPECT_TRUE(seen.texts()[0].contains("semitones from -12 to +12")) << text;
    EXPECT_TRUE(seen.texts()[0].contains("F#m")) << text;
  }
  // Without a measured key a key cannot be reached; a number still can.
  w.Targets().songKey = {};
  {
    fixtures::TMessageObserver seen;
    w.Targets().ApplyPitchTarget("A");
    EXPECT_EQ(w.PitchBar->Position(), 20);
    ASSERT_EQ(seen.texts().size(), 1);
    EXPECT_TRUE(seen.texts()[0].contains("key is not known"));
    w.Targets().ApplyPitchTarget("-2");
    EXPECT_EQ(w.PitchBar->Position(), -20);
  }
  // Through the dialog, which needs a song.
  const QString song = temp.file("song.wav");
  fixtures::WriteWav(song, fixtures::Tone(440, 0.5, 44100, 2));
  ASSERT_TRUE(w.openfile(song));
  w.Targets().songKey = *ParseKey("Bm");
  BpmTargetDialog bpmForm(&w);
  PitchTargetDialog pitchForm(&w);
  w.AttachWindows(nullptr, &bpmForm, &pitchForm, nullptr);
  QTimer::singleShot(0, &w, [&] {
    pitchForm.pitchEdit->selectAll();
    QTest::keyClicks(pitchForm.pitchEdit, "d#m");
    pitchForm.okButton->click();
  });
  w.Targets().PitchTargetButtonClick();
  EXPECT_EQ(pitchForm.pitchEdit->text(), "d#m");
  EXPECT_EQ(w.PitchBar->Position(), 40);
}

TEST_F(WindowKeys, BpmReadAtDoubleOrHalfIsWhatSetBpmUses) {
  MainWindow w;
  BpmTargetDialog bpmForm(&w);
  PitchTargetDialog pitchForm(&w);
  w.AttachWindows(nullptr, &bpmForm, &pitchForm, nullptr);
  w.PublishResult(125.0f);
  EXPECT_EQ(w.Targets().SongBpm(), 125);
  EXPECT_EQ(w.BpmLabel->text(), "125 / 125.0");
  w.Targets().bpmHalveAction->trigger();
  EXPECT_EQ(w.Targets().SongBpm(), 62.5);
  EXPECT_EQ(w.BpmLabel->text(), "62.5 / 62.5");
  // SET BPM works from the chosen value, and its range follows it.
  w.Targets().ApplyBPMTarget("70");
  EXPECT_NEAR(w.tempobar->Position(), 1200 * std::log2(70 / 62.5), 0.01);
  EXPECT_EQ(w.BpmLabel->text(), "62.5 / 70.0");
  {
    fixtures::TMessageObserver seen;
    w.Targets().ApplyBPMTarget("130");
    ASSERT_EQ(seen.texts().size(), 1);
    EXPECT_TRUE(seen.texts()[0].endsWith(" and 125.0 BPM.")) << seen.texts()[0].toStdString();
    EXPECT_NEAR(w.tempobar->Position(), 1200 * std::log2(70 / 62.5), 0.01);
  }
  w.Targets().bpmDoubleAction->trigger();
  w.Targets().bpmDoubleAction->trigger();
  EXPECT_EQ(w.Targets().SongBpm(), 250);
  EXPECT_EQ(w.BpmLabel->text(), "250 / 280.0");
  QString shown;
  QTimer::singleShot(0, &w, [&] {
    shown = bpmForm.bpmEdit->text();
    bpmForm.cancelButton->click();
  });
  w.Targets().BPMTargetButtonClick();
  EXPECT_EQ(shown, "280");  // SET BPM starts at the BPM heard now
  // Two octaves either way at most; a new measurement starts at its own.
  w.Targets().SetBpmOctave(5);
  EXPECT_EQ(w.Targets().SongBpm(), 500);
  w.Targets().SetBpmOctave(-5);
  EXPECT_EQ(w.Targets().SongBpm(), 31.25);
  w.PublishResult(90.0f);
  EXPECT_EQ(w.Targets().BpmOctave(), 0);
  EXPECT_EQ(w.Targets().SongBpm(), 90);
  // Nothing measured: no song BPM either way.
  w.PublishResult(std::nanf(""));
  w.Targets().SetBpmOctave(1);
  EXPECT_EQ(w.Targets().SongBpm(), 0);
}

TEST_F(WindowKeys, ClickingTheBpmReadoutOffersDoubleAndHalf) {
  MainWindow w;
  Activate(w);
  w.PublishResult(70.0f);
  bool opened = false;
  QStringList offered;
  // The menu opens once the click is over; a timer looks for it then.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &w, [&] {
    if (QApplication::activePopupWidget() != w.Targets().bpmMenu) return;
    poll.stop();
    opened = true;
    for (QAction* a : w.Targets().bpmMenu->actions())
      if (a->isVisible()) offered << a->text();
    w.Targets().bpmDoubleAction->trigger();
    w.Targets().bpmMenu->close();
  });
  poll.start(10);
  QTest::mouseClick(w.BpmLabel, Qt::LeftButton);
  fixtures::PumpUntil(2000, [&] { return w.Targets().BpmOctave() != 0; });
  EXPECT_TRUE(opened);
  EXPECT_EQ(offered, (QStringList{"x2  (140 BPM)", "/2  (35 BPM)"}));
  EXPECT_EQ(w.Targets().SongBpm(), 140);
  EXPECT_EQ(w.BpmLabel->text(), "140 / 140.0");
  // Without a measurement a click offers nothing.
  w.PublishResult(0.0f);
  QTest::mouseClick(w.BpmLabel, Qt::LeftButton);
  fixtures::Pump(50);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

}  // namespace
