/*
 * Tests of the main window, each run inside a settings sandbox whose temporary folder holds the
 * songs the test writes. A test builds a MainWindow, drives it through its public slots, sliders
 * and dialogs, and checks captions, geometry, read-outs, the status strip and what opening,
 * measuring and saving leave behind. Modal dialogs are driven by QTimer::singleShot callbacks
 * queued just before the call that opens them: that call blocks in the dialog's own event loop
 * until the callback accepts or rejects it. TMessageObserver collects every message box raised in
 * its scope, and PumpUntil spins the event loop while the background analysis runs. Settings
 * written with Put before the window is built are the ones the window starts with.
 */
#include "app/mainwindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QThread>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <cfenv>
#include <functional>
#include <cmath>

#include "app/bpmtargetdialog.h"
#include "app/pitchtargetdialog.h"
#include "app/transport.h"
#include "app/progresswindow.h"
#include "app/savecommand.h"
#include "app/savedialog.h"
#include "waveview/waveview.h"
#include "appfixture.h"
#include "base/settingsrecord.h"
#include "widgets/gradientbutton.h"
#include "widgets/gradientpanel.h"
#include "widgets/gradientslider.h"
#include "widgets/panels.h"

namespace corvella {}
using namespace corvella;

// Fixture for most tests below: the base SetUp runs first, so QuietStart is called only once the
// sandbox is in place.
class MainWindowTest : public TSettingsSandbox {
 protected:
  void SetUp() override {
    TSettingsSandbox::SetUp();
    QuietStart();
  }
};

// Every control of the design with its caption and hint.
TEST_F(MainWindowTest, ControlsHaveTheirCaptionsAndHints) {
  MainWindow w;
  // A null caption marks a slider, whose text is not compared; an empty hint means the tooltip
  // must be empty too.
  const struct {
    const char* name;
    const char* caption;
    const char* hint;
  } controls[] = {
      {"OpenButton", "OPEN", "Open the audio file"},
      {"SaveButton", "SAVE", "Save the processed audio file"},
      {"TimeLabel", "00:00:00.0", "Playback time"},
      {"timeCaption", "time", ""},
      {"BpmLabel", "—", kBpmReadoutHint},
      {"bpmCaption", "bpm", ""},
      {"SettingsButton", "SETTINGS", "Open Settings Window"},
      {"AboutButton", "ABOUT", "About Corvella"},
      {"tempoTitle", "Tempo", ""},
      {"TempoLabel", "0%", ""},
      {"timbreTitle", "Timbre", ""},
      {"TimbreLabel", "0 st", ""},
      {"pitchTitle", "Pitch", ""},
      {"ScaleLabel", "0 st", ""},
      {"BPMTargetButton", "SET BPM", "Set a target tempo in BPM: the tempo slider moves to reach it"},
      {"PlayButton", "PLAY", "Play"},
      {"PauseButton", "PAUSE", "Pause"},
      {"StopButton", "STOP", "Stop"},
      {"PitchTargetButton", "SET PITCH", "Shift the pitch by semitones, or to a key such as F#m"},
      {"tempobar", nullptr, "Tempo change in percents"},
      {"PitchBar", nullptr, "Pitch change in semitones"},
      {"TimbreBar", nullptr, "Timbre change in semitones"},
  };
  // Widgets are found by object name, so renaming one in the window breaks this lookup. Buttons
  // are compared through text(); any other captioned widget must be a QLabel, or the ASSERT ends
  // the test.
  for (const auto& c : controls) {
    auto* widget = w.findChild<QWidget*>(c.name);
    ASSERT_NE(widget, nullptr) << c.name;
    EXPECT_EQ(widget->toolTip(), c.hint) << c.name;
    if (!c.caption) continue;
    if (auto* b = qobject_cast<QAbstractButton*>(widget)) {
      EXPECT_EQ(b->text(), c.caption) << c.name;
    } else {
      auto* l = qobject_cast<QLabel*>(widget);
      ASSERT_NE(l, nullptr) << c.name;
      EXPECT_EQ(l->text(), c.caption) << c.name;
    }
  }
  // These panels are only required to exist; their sizes are checked in the next tests.
  for (const char* panel : {"sliderRow", "topRow", "transportRow", "wavePanel", "transportPanel", "tempoPanel",
                            "bottomStrip", "timbrePanel", "pitchPanel", "fileButtons", "windowButtons", "readoutPanel", "Scroll"})
    EXPECT_NE(w.findChild<QWidget*>(panel), nullptr) << panel;
  EXPECT_FALSE(w.Scroll->isVisibleTo(&w));
  EXPECT_EQ(w.windowTitle(), "Corvella");
  // The minimum height is fixed at 300, while the minimum width comes from the layout and must be
  // at least 680.
  EXPECT_EQ(w.minimumSize(), QSize(w.Layout().MinimumWidth(), 300));
  EXPECT_GE(w.minimumWidth(), 680);
  EXPECT_EQ(w.size(), QSize(897, 597));
  EXPECT_EQ(w.palette().color(QPalette::Window), QColor(218, 218, 218));
  EXPECT_EQ(w.wavePanel->palette().color(QPalette::Window), QColor(65, 108, 153));
  EXPECT_EQ(w.PlayButton->GradientTop(), QColor(0, 0, 0));
  EXPECT_EQ(w.PlayButton->GradientBottom(), QColor(42, 42, 42));
  EXPECT_EQ(w.PlayButton->HoverColor(), QColor(1, 56, 78));
  EXPECT_EQ(w.PlayButton->HoverTextColor(), QColor(119, 206, 253));
  EXPECT_EQ(w.OpenButton->GradientTop(), QColor(255, 255, 255));
  EXPECT_TRUE(w.OpenButton->font().bold());
  EXPECT_EQ(w.tempobar->Minimum(), -1200);
  EXPECT_EQ(w.tempobar->Maximum(), 1200);
  EXPECT_EQ(w.PitchBar->Minimum(), -120);
  EXPECT_EQ(w.TimbreBar->Maximum(), 120);
}

TEST_F(MainWindowTest, GridColumnsTakeTheirShares) {
  MainWindow w;
  w.show();
  QApplication::processEvents();
  const struct {
    GridPanel* grid;
    double first, second;
  } grids[] = {{w.topRow, 33.7, 33.4}, {w.sliderRow, 33.8, 33.3}, {w.transportRow, 34.0, 33.4}};
  for (const auto& g : grids) {
    const int width = g.grid->width();
    EXPECT_EQ(width, 897);
    EXPECT_NEAR(g.grid->CellRect(0).width(), width * g.first / 100, 1);
    EXPECT_NEAR(g.grid->CellRect(1).width(), width * g.second / 100, 1);
  }
  EXPECT_EQ(w.topRow->height(), 60);
  EXPECT_EQ(w.sliderRow->height(), 56);
  EXPECT_EQ(w.transportRow->height(), 58);
  EXPECT_EQ(w.bottomStrip->height(), 24);
  // The status strip is shown only while it holds a note.
  EXPECT_EQ(w.bottomStrip->isVisible(), !w.statusNote->text().isEmpty());
  // The wave panel takes what the fixed rows leave: 597 − 60 − 56 − 58 = 423 px, less 24 more
  // while the status strip is shown.
  EXPECT_EQ(w.wavePanel->height(), 597 - 60 - 56 - 58 - (w.bottomStrip->isVisible() ? 24 : 0));
  w.ShowStatusNote(QString());
  QApplication::processEvents();
  EXPECT_FALSE(w.bottomStrip->isVisible());
  EXPECT_EQ(w.wavePanel->height(), 597 - 60 - 56 - 58);
  w.ShowStatusNote(kNoSoundOutput);
  QApplication::processEvents();
  EXPECT_TRUE(w.bottomStrip->isVisible());
  EXPECT_TRUE(w.bottomStrip->rect().contains(w.statusNote->geometry()));
  // The top-right buttons keep their distance to the right edge.
  const int margin = w.windowButtons->width() - w.AboutButton->geometry().right();
  w.resize(1200, 600);
  QApplication::processEvents();
  EXPECT_EQ(w.windowButtons->width() - w.AboutButton->geometry().right(), margin);
  // Widening the window to 1200 px leaves the read-out panel at its fixed 265 × 55.
  EXPECT_EQ(w.readoutPanel->size(), QSize(265, 55));
}

// At the minimum size nothing overlaps and nothing is cut.
TEST_F(MainWindowTest, NothingOverlapsAtTheMinimumSize) {
  MainWindow w;
  w.show();
  w.resize(w.minimumSize());
  QApplication::processEvents();
  ASSERT_EQ(w.size(), w.minimumSize());
  // Maps a widget's origin into window coordinates, so widgets with different parents can be
  // compared for overlap.
  const auto inWindow = [&](QWidget* c) { return QRect(c->mapTo(&w, QPoint(0, 0)), c->size()); };
  const QRect readout = inWindow(w.readoutPanel);
  for (QWidget* b : std::initializer_list<QWidget*>{w.OpenButton, w.SaveButton, w.SettingsButton, w.AboutButton})
    EXPECT_FALSE(readout.intersects(inWindow(b))) << b->objectName().toStdString();
  for (QWidget* b : std::initializer_list<QWidget*>{w.OpenButton, w.SaveButton, w.SettingsButton, w.AboutButton,
                                                  w.PlayButton, w.PauseButton, w.StopButton, w.LoopButton,
                                                  w.BPMTargetButton, w.FocusButton, w.PitchTargetButton}) {
    // Whole inside its parent and inside the window.
    EXPECT_TRUE(b->parentWidget()->rect().contains(b->geometry())) << b->objectName().toStdString();
    EXPECT_TRUE(w.rect().contains(inWindow(b))) << b->objectName().toStdString();
  }
  // The longest read-outs stay apart inside their panel.
  w.onCursor(0, 90000000);
  w.Targets().bpm = 230;
  w.tempobar->SetPosition(1200);
  EXPECT_EQ(w.BpmLabel->text(), "230 / 460.0");
  EXPECT_FALSE(w.TimeLabel->geometry().intersects(w.BpmLabel->geometry()));
  for (QLabel* l : {w.TimeLabel, w.BpmLabel, w.timeCaption, w.bpmCaption})
    EXPECT_TRUE(w.readoutPanel->rect().contains(l->geometry())) << l->objectName().toStdString();
  EXPECT_FALSE(inWindow(w.StopButton).intersects(inWindow(w.PitchTargetButton)));
  EXPECT_FALSE(inWindow(w.PlayButton).intersects(inWindow(w.BPMTargetButton)));
  EXPECT_FALSE(inWindow(w.BPMTargetButton).intersects(inWindow(w.FocusButton)));
  EXPECT_FALSE(inWindow(w.PlayButton).intersects(inWindow(w.FocusButton)));
  EXPECT_GT(w.wavePanel->height(), 50);
}

// OPEN offers the previous file's name selected, so typing replaces it; the
// completer's popup does not outlive the dialog.
TEST_F(MainWindowTest, OpenOffersThePreviousNameSelected) {
  MainWindow w;
  const QString song = temp.file("first song.wav");
  fixtures::WriteWav(song, fixtures::Tone(440, 0.3, 44100, 2));
  ASSERT_TRUE(w.openfile(song));
  QString text, selected;
  bool popupAfter = true;
  // The timer is parented to the dialog and fires while OpenButtonClick runs the dialog's modal
  // loop; the callback reads the name field, opens the completer's popup and rejects the dialog,
  // which ends that loop.
  QTimer::singleShot(200, w.OpenDialog, [&] {
    auto* edit = w.OpenDialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    text = edit->text();
    selected = edit->selectedText();
    if (edit->completer()) edit->completer()->complete();
    w.OpenDialog->reject();
  });
  w.OpenButtonClick();
  auto* edit = w.OpenDialog->findChild<QLineEdit*>("fileNameEdit");
  // Read after OpenButtonClick has returned, so it sees the popup as it is once the dialog has
  // closed.
  popupAfter = edit && edit->completer() && edit->completer()->popup()->isVisible();
  EXPECT_EQ(text, "first song.wav");
  EXPECT_EQ(selected, text);
  EXPECT_FALSE(popupAfter);
}

// SAVE, the three transport buttons and both target buttons stay disabled until a song enables
// them; OPEN, SETTINGS and ABOUT never wait for one.
TEST_F(MainWindowTest, FourButtonsStartDisabled) {
  MainWindow w;
  for (QWidget* b : {static_cast<QWidget*>(w.SaveButton), static_cast<QWidget*>(w.PlayButton),
                     static_cast<QWidget*>(w.PauseButton), static_cast<QWidget*>(w.StopButton),
                     static_cast<QWidget*>(w.BPMTargetButton), static_cast<QWidget*>(w.PitchTargetButton)})
    EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
  for (QWidget* b : {static_cast<QWidget*>(w.OpenButton), static_cast<QWidget*>(w.SettingsButton),
                     static_cast<QWidget*>(w.AboutButton)})
    EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
  w.enablebuttons(true);
  EXPECT_TRUE(w.SaveButton->isEnabled() && w.PlayButton->isEnabled() && w.PauseButton->isEnabled() &&
              w.StopButton->isEnabled() && w.PitchTargetButton->isEnabled());
  // SET PITCH without a song does nothing either.
  w.enablebuttons(false);
  EXPECT_FALSE(w.PitchTargetButton->isEnabled());
  w.enablebuttons(true);
  // SET BPM needs a measured tempo as well as a file.
  EXPECT_FALSE(w.BPMTargetButton->isEnabled());
  // A nonzero bpm followed by showbpm is what enables SET BPM here; enablebuttons(false) then
  // disables it again.
  w.Targets().bpm = 120;
  w.Targets().showbpm();
  EXPECT_TRUE(w.BPMTargetButton->isEnabled());
  w.enablebuttons(false);
  EXPECT_FALSE(w.BPMTargetButton->isEnabled());
}

// The slider tips speak the read-outs' units, not the slider's internal steps.
TEST_F(MainWindowTest, SliderTipsShowTheUnitsOfTheReadouts) {
  MainWindow w;
  // Tempo positions are in cents of the speed ratio: 702 gives 2^(702/1200) ≈ 1.500, shown as
  // +50.0 %, and −1200 gives a ratio of 0.5, shown as −50.0 %. Pitch and timbre positions are in
  // tenths of a semitone, so 25 reads +2.5 st.
  w.tempobar->SetPosition(702);
  EXPECT_EQ(w.tempobar->PositionText(), "+50.0 %");
  w.tempobar->SetPosition(-1200);
  EXPECT_EQ(w.tempobar->PositionText(), "-50.0 %");
  w.PitchBar->SetPosition(25);
  EXPECT_EQ(w.PitchBar->PositionText(), "+2.5 st");
  w.TimbreBar->SetPosition(-120);
  EXPECT_EQ(w.TimbreBar->PositionText(), "-12.0 st");
  EXPECT_EQ(w.TimbreBar->toolTip(), "Timbre change in semitones");
}

TEST_F(MainWindowTest, OpenDialogFilterAndFolder) {
  // The folder is stored before the window exists, so the open dialog starts there; canonical
  // paths are compared so symbolic links in the temporary path do not matter.
  Put("recent", temp.path());
  MainWindow w;
  EXPECT_EQ(w.OpenDialog->nameFilters(),
            (QStringList{"All supported formats (*.mp3 *.mp2 *.wav *.wma *.flac *.ogg *.aiff *.aif "
                         "*.m4a *.mp4 *.aac)",
                         "MP3 Files (*.mp3 *.mp2)", "WAV Files (*.wav)", "WMA Files (*.wma)",
                         "FLAC Files (*.flac)", "OGG Vorbis Files (*.ogg)", "AIFF Files (*.aiff *.aif)",
                         "M4A Files (*.m4a *.mp4)", "AAC Files (*.aac)"}));
  EXPECT_EQ(QDir(w.OpenDialog->directory()).canonicalPath(), QDir(temp.path()).canonicalPath());
}

// A window that records what reaches openfile instead of opening it.
class TRecordingForm : public MainWindow {
 public:
  QStringList opened;
  // Records each path and reports failure, so a test can see which paths reach openfile without
  // any file being opened.
  bool openfile(const QString& path) override {
    opened << path;
    return false;
  }
  // Makes the protected dropEvent callable from the test.
  void Drop(QDropEvent* e) { dropEvent(e); }
};

TEST_F(MainWindowTest, DropOpensOnlyTheFirstFileWithItsWholePath) {
  TRecordingForm w;
  QString longDir = temp.path();
  while (longDir.size() < 300) longDir += "/a-rather-long-folder-name";
  ASSERT_TRUE(QDir().mkpath(longDir));
  const QString first = longDir + "/first song.wav";
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(temp.file("second.wav")),
                QUrl::fromLocalFile(temp.file("third.wav"))});
  // Three URLs in one drop; only the first may reach openfile, and it must arrive whole.
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  w.Drop(&drop);
  ASSERT_EQ(w.opened.size(), 1);
  EXPECT_EQ(w.opened[0], first);
  EXPECT_GT(w.opened[0].size(), 256);
  EXPECT_TRUE(w.acceptDrops());
}

// The three slider handlers and their read-outs.
TEST_F(MainWindowTest, SliderReadouts) {
  MainWindow w;
  // After FormShow the read-outs carry one decimal place.
  w.FormShow();
  EXPECT_EQ(w.TempoLabel->text(), "0.0 %");
  EXPECT_EQ(w.ScaleLabel->text(), "0.0 st");
  EXPECT_EQ(w.TimbreLabel->text(), "0.0 st");
  const struct {
    double position;
    const char* text;
  } tempo[] = {{1200, "+100.0 %"}, {-1200, "-50.0 %"}, {0, "0.0 %"}, {100, "+5.9 %"}};
  for (const auto& c : tempo) {
    w.tempobar->SetPosition(c.position);
    EXPECT_EQ(w.TempoLabel->text(), c.text) << c.position;
  }
  const struct {
    double position;
    const char* text;
  } pitch[] = {{25, "+2.5 st"}, {-120, "-12.0 st"}, {0, "0.0 st"}, {120, "+12.0 st"}};
  for (const auto& c : pitch) {
    w.PitchBar->SetPosition(c.position);
    EXPECT_EQ(w.ScaleLabel->text(), c.text) << c.position;
    w.TimbreBar->SetPosition(c.position);
    EXPECT_EQ(w.TimbreLabel->text(), c.text) << c.position;
  }
  // The read-outs use the user's decimal separator.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  w.PitchBar->SetPosition(-35);
  EXPECT_EQ(w.ScaleLabel->text(), "-3,5 st");
}

// The read-out shows "measured / heard", where the heard tempo is the measured one times the tempo
// ratio: 120 × 2 = 240.0 at position 1200.
TEST_F(MainWindowTest, BpmReadout) {
  MainWindow w;
  w.Targets().showbpm();
  EXPECT_EQ(w.BpmLabel->text(), "—");
  w.Targets().bpm = 120;
  w.Targets().showbpm();
  EXPECT_EQ(w.BpmLabel->text(), "120 / 120.0");
  w.tempobar->SetPosition(1200);
  EXPECT_EQ(w.BpmLabel->text(), "120 / 240.0");
}

// The analysis result is rounded half to even and shown at once.
TEST_F(MainWindowTest, PublishedResultIsRoundedHalfToEven) {
  MainWindow w;
  const struct {
    float result;
    int bpm;
    const char* text;
  } cases[] = {{127.5f, 128, "128 / 128.0"}, {128.5f, 128, "128 / 128.0"}, {99.4f, 99, "99 / 99.0"},
               {std::nanf(""), 0, "—"}};
  for (const auto& c : cases) {
    w.PublishResult(c.result);
    EXPECT_EQ(w.Targets().bpm, c.bpm);
    EXPECT_EQ(w.BpmLabel->text(), c.text);
  }
  w.tempobar->SetPosition(1200);
  w.PublishResult(120.2f);
  // A new result keeps the tempo slider where it is: 120.2 rounds to 120, and at position 1200 the
  // heard tempo is 240.0.
  EXPECT_EQ(w.BpmLabel->text(), "120 / 240.0");
}

TEST_F(MainWindowTest, BpmTarget) {
  MainWindow w;
  w.Targets().bpm = 120;
  w.Targets().showbpm();
  w.Targets().ApplyBPMTarget("128");
  // 128 / 120 ≈ 1.0667, and 1200 × log2(1.0667) ≈ 111.73 cents, shown as +6.7 %.
  EXPECT_NEAR(w.tempobar->Position(), 111.73, 0.01);
  EXPECT_EQ(w.TempoLabel->text(), "+6.7 %");
  EXPECT_EQ(w.BpmLabel->text(), "120 / 128.0");
  // Beyond twice, below half, zero and negative targets change nothing and
  // say what the range is; the edges themselves are taken.
  for (const char* target : {"300", "50", "0", "-10"}) {
    fixtures::TMessageObserver seen;
    EXPECT_FALSE(w.Targets().ApplyBPMTarget(target));
    EXPECT_NEAR(w.tempobar->Position(), 111.73, 0.01) << target;
    EXPECT_EQ(w.BpmLabel->text(), "120 / 128.0") << target;
    EXPECT_EQ(seen.texts(), QStringList{"Choose a target between 60.0 and 240.0 BPM."}) << target;
  }
  {
    fixtures::TMessageObserver seen;
    // The edges themselves map to the slider's ends, ±1200, and raise no message.
    w.Targets().ApplyBPMTarget("240");
    EXPECT_EQ(w.tempobar->Position(), 1200);
    w.Targets().ApplyBPMTarget("60");
    EXPECT_EQ(w.tempobar->Position(), -1200);
    EXPECT_TRUE(seen.texts().isEmpty());
  }
  // Without a measurement nothing changes either.
  w.tempobar->SetPosition(0);
  // With no measured tempo the target is ignored silently: no slider move, no message.
  w.Targets().bpm = 0;
  w.Targets().showbpm();
  fixtures::TMessageObserver seen;
  w.Targets().ApplyBPMTarget("128");
  EXPECT_EQ(w.tempobar->Position(), 0);
  EXPECT_EQ(w.BpmLabel->text(), "—");
  EXPECT_TRUE(seen.texts().isEmpty());
}

// SET BPM starts at the tempo heard now, says what a target does, keeps a
// target it cannot take open with the reason, and takes a decimal comma or
// point.
TEST_F(MainWindowTest, BpmTargetDialogStartsAtTheCurrentTargetAndExplainsRefusals) {
  MainWindow w;
  BpmTargetDialog bpmForm(&w);
  PitchTargetDialog pitchForm(&w);
  w.AttachWindows(nullptr, &bpmForm, &pitchForm, nullptr);
  w.Targets().bpm = 120;
  QString shown, note, refusal;
  bool openAfterRefusal = false;
  // A zero-delay timer fires inside the modal loop of BPMTargetButtonClick. The callback first
  // clicks OK on 300, which must leave the dialog open with the reason, then types 128 and clicks
  // OK again, which closes it.
  QTimer::singleShot(0, &w, [&] {
    shown = bpmForm.bpmEdit->text();
    bpmForm.bpmEdit->setText("300");
    bpmForm.okButton->click();
    openAfterRefusal = bpmForm.isVisible();
    refusal = bpmForm.NoteLabel->text();
    bpmForm.bpmEdit->clear();
    // keyClicks types one character at a time, so the note is updated live before OK is pressed:
    // 128 against 120 reads "Tempo +6.7 %".
    QTest::keyClicks(bpmForm.bpmEdit, "128");
    note = bpmForm.NoteLabel->text();
    bpmForm.okButton->click();
  });
  w.Targets().BPMTargetButtonClick();
  EXPECT_EQ(shown, "120");
  EXPECT_TRUE(openAfterRefusal);
  EXPECT_EQ(refusal, "Choose a target between 60.0 and 240.0 BPM.");
  EXPECT_EQ(note, "Tempo +6.7 %");
  EXPECT_EQ(w.BpmLabel->text(), "120 / 128.0");
  // The next opening starts at 128; OK on it leaves the tempo exactly as it is.
  const double position = w.tempobar->Position();
  QTimer::singleShot(0, &w, [&] {
    shown = bpmForm.bpmEdit->text();
    bpmForm.okButton->click();
  });
  w.Targets().BPMTargetButtonClick();
  EXPECT_EQ(shown, "128");
  EXPECT_EQ(w.tempobar->Position(), position);
  // Cancel leaves the tempo alone; a decimal comma is a decimal separator.
  QTimer::singleShot(0, &w, [&] {
    bpmForm.bpmEdit->setText("140");
    bpmForm.cancelButton->click();
  });
  w.Targets().BPMTargetButtonClick();
  EXPECT_EQ(w.BpmLabel->text(), "120 / 128.0");
  fixtures::TMessageObserver seen;
  // A comma is taken as a decimal separator; "1e2" is refused and raises the single message
  // counted below.
  EXPECT_TRUE(w.Targets().ApplyBPMTarget("130,5"));
  EXPECT_EQ(w.BpmLabel->text(), "120 / 130.5");
  EXPECT_FALSE(w.Targets().ApplyBPMTarget("1e2"));
  EXPECT_EQ(w.BpmLabel->text(), "120 / 130.5");
  EXPECT_EQ(seen.messages().size(), 1u);
}

TEST_F(MainWindowTest, PitchTarget) {
  MainWindow w;
  BpmTargetDialog bpmForm(&w);
  PitchTargetDialog pitchForm(&w);
  w.AttachWindows(nullptr, &bpmForm, &pitchForm, nullptr);
  const QString song = temp.file("song.wav");
  fixtures::WriteWav(song, fixtures::Tone(440, 0.5, 44100, 2));
  ASSERT_TRUE(w.openfile(song));
  QString shown;
  QTimer::singleShot(0, &w, [&] {
    shown = pitchForm.pitchEdit->text();
    pitchForm.pitchEdit->setText("-3.5");
    pitchForm.okButton->click();
  });
  w.Targets().PitchTargetButtonClick();
  // The edit opens at "0" with no pitch change; −3.5 semitones becomes position −35.
  EXPECT_EQ(shown, "0");
  EXPECT_EQ(w.PitchBar->Position(), -35);
  EXPECT_EQ(w.ScaleLabel->text(), "-3.5 st");
  // The dialog opens at the current pitch; 13 or -12.5 semitones keep it
  // open with the allowed range.
  w.PitchBar->SetPosition(25);
  for (const char* target : {"13", "-12.5"}) {
    fixtures::TMessageObserver seen;
    QString note;
    bool open = false;
    QTimer::singleShot(0, &w, [&] {
      shown = pitchForm.pitchEdit->text();
      pitchForm.pitchEdit->setText(target);
      pitchForm.okButton->click();
      open = pitchForm.isVisible();
      note = pitchForm.NoteLabel->text();
      pitchForm.cancelButton->click();
    });
    w.Targets().PitchTargetButtonClick();
    EXPECT_EQ(shown, "2.5");
    EXPECT_TRUE(open) << target;
    EXPECT_EQ(note, "Choose a pitch change between -12 and +12 semitones.");
    EXPECT_EQ(w.PitchBar->Position(), 25);
    EXPECT_TRUE(seen.texts().isEmpty());
  }
  // A major key typed for a minor song: the dialog says where it goes before OK.
  w.Targets().songKey = MusicKey{9, true};  // Am
  w.PitchBar->SetPosition(0);
  const struct {
    const char* typed;
    const char* note;
    double position;
  } keys[] = {
      {"C", "To Cm, +3 st (the song is in a minor key and stays minor)", 30},
      {"F#m", "To F#m, -3 st", -30},
      {"2", "To Bm, +2.0 st", 20},
      {"-0.5", "Pitch -0.5 st", -5},
  };
  for (const auto& k : keys) {
    QString note;
    QTimer::singleShot(0, &w, [&] {
      pitchForm.pitchEdit->clear();
      QTest::keyClicks(pitchForm.pitchEdit, k.typed);
      note = pitchForm.NoteLabel->text();
      pitchForm.okButton->click();
    });
    w.Targets().PitchTargetButtonClick();
    EXPECT_EQ(note, QString(k.note)) << k.typed;
    EXPECT_EQ(w.PitchBar->Position(), k.position) << k.typed;
  }
}

TEST_F(MainWindowTest, TargetThatIsNotANumberSaysWhy) {
  MainWindow w;
  w.Targets().bpm = 120;
  fixtures::TMessageObserver seen;
  w.Targets().ApplyBPMTarget("-");
  w.Targets().ApplyBPMTarget("");
  w.Targets().ApplyPitchTarget("");
  // An empty BPM target asks for a number, a lone minus sign is named as not a number, and an
  // empty pitch target explains both accepted forms; all three are warnings and neither slider
  // moves.
  EXPECT_EQ(seen.texts(),
            (QStringList{"\u201c-\u201d is not a number: type some digits (such as 128.5).", "Type a number.",
                         "'' is neither a pitch change nor a key. Type a change in semitones from "
                         "-12 to +12 (such as -3.5) or a key (such as A, F#m or Bb)."}));
  for (const MessageContent& m : seen.messages()) EXPECT_EQ(m.icon, MessageIcon::Warning);
  EXPECT_EQ(w.tempobar->Position(), 0);
  EXPECT_EQ(w.PitchBar->Position(), 0);
}

TEST_F(MainWindowTest, TimeReadoutFollowsTheCursorAndStopShowsTheCursor) {
  MainWindow w;
  // 3,723,000 ms is 1 h 2 min 3 s; 90,000,000 ms is 25 h, so hours are not wrapped at 24.
  w.onCursor(0, 3723000);
  EXPECT_EQ(w.TimeLabel->text(), "01:02:03.0");
  w.onCursor(0, 90000000);
  EXPECT_EQ(w.TimeLabel->text(), "25:00:00.0");
  // STOP shows the time of the cursor, where the next PLAY starts.
  const QString song = temp.file("song.wav");
  fixtures::WriteWav(song, fixtures::Tone(440, 5.0, 44100, 2));
  ASSERT_TRUE(w.openfile(song));
  // 3 × 44100 + 22050 frames is 3.5 s at 44.1 kHz.
  w.view->SetCursorPos(3 * 44100 + 22050);
  EXPECT_EQ(w.TimeLabel->text(), "00:00:03.5");
  w.buttonStopClick();  // with nothing playing
  EXPECT_EQ(w.TimeLabel->text(), "00:00:03.5");
  // The strip shows the song's length, and a shown selection with its length.
  EXPECT_EQ(w.songInfo->text(), "Length 00:00:05.0");
  // Frames 44100 to 92610 are 1.0 s to 2.1 s at 44.1 kHz, a length of 1.1 s.
  w.view->SetSelection(true, 44100, 44100 * 2 + 4410);
  EXPECT_EQ(w.songInfo->text(),
            "Length 00:00:05.0    Selection 00:00:01.0 – 00:00:02.1 (00:00:01.1)");
  EXPECT_TRUE(w.bottomStrip->isVisibleTo(&w));
  // Start, end and length agree whatever the milliseconds behind them.
  const struct {
    int64_t startMs, endMs;
    const char* shown;
  } selections[] = {
      {10050, 19850, "Selection 00:00:10.0 – 00:00:19.8 (00:00:09.8)"},
      {10099, 10100, "Selection 00:00:10.0 – 00:00:10.1 (00:00:00.1)"},
      {999, 59999, "Selection 00:00:00.9 – 00:00:59.9 (00:00:59.0)"},
  };
  // Times are cut to tenths, not rounded (19850 ms shows 19.8), and the length is the difference
  // of the shown times: 10099 to 10100 ms, 1 ms apart, shows a length of 0.1.
  for (const auto& c : selections) {
    w.showsonginfo(true, c.startMs, c.endMs);
    EXPECT_EQ(w.songInfo->text(), QString("Length 00:00:05.0    ") + c.shown);
  }
  w.view->SetSelection(false, 0, 0);
  EXPECT_EQ(w.songInfo->text(), "Length 00:00:05.0");
  EXPECT_FALSE(w.PlayButton->Lit() || w.PauseButton->Lit());
}

// Without any sound output the window opens without a box and says where
// to fix it; PLAY then tells the user once.
TEST_F(MainWindowTest, StartsQuietlyWithoutSoundAndSaysWhereToFixIt) {
  // The setting is stored before construction so the window starts without an output; on a machine
  // where a player is still found the test is skipped.
  Put("pcard", 0);
  MainWindow w;
  if (w.transport->HasPlayer()) GTEST_SKIP() << "this machine has a sound output";
  // No message box may have been raised while the window was being built; the missing output is
  // reported only in the status strip.
  EXPECT_TRUE(background->texts().isEmpty()) << background->texts().join('|').toStdString();
  EXPECT_EQ(w.statusNote->text(), kNoSoundOutput);
  EXPECT_FALSE(w.transport->Failure().contains("EOutput"));
  const QString song = temp.file("song.wav");
  fixtures::WriteWav(song, fixtures::Tone(440, 0.5, 44100, 2));
  ASSERT_TRUE(w.openfile(song));
  fixtures::TMessageObserver seen;
  w.buttonPlayClick();
  ASSERT_EQ(seen.texts().size(), 1);
  EXPECT_TRUE(seen.texts()[0].startsWith(kNoSoundOutput)) << seen.texts()[0].toStdString();
  EXPECT_FALSE(w.PlayButton->Lit());
}

// Float faults are masked for the window's life and the previous
// environment comes back when it is destroyed.
TEST_F(MainWindowTest, FloatEnvironmentMaskedAndRestored) {
  // The caller's float environment is saved first and restored at the end, so the rounding change
  // made here does not reach later tests.
  std::fenv_t before;
  std::fegetenv(&before);
  std::fesetround(FE_TOWARDZERO);
  {
    MainWindow w;
    // fegetexcept is a glibc extension; 0 means no float exception is trapped while the window
    // exists.
    EXPECT_EQ(fegetexcept(), 0);
    std::fesetround(FE_UPWARD);  // anything the run changes is undone at the end
  }
  EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);
  std::fesetenv(&before);
}

namespace {

// A failing ASSERT inside this helper returns from the helper only; the calling test goes on.
void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

}  // namespace

// Files that cannot be played are refused with their message (a warning);
// the song that was open stays open, playable, with its read-outs and
// sliders, and the cursor where it was.
TEST_F(MainWindowTest, RefusedFilesShowTheirMessageAndKeepTheOpenSong) {
  // A 48 kHz stereo song is accepted; the others are refused for a rate above 48 kHz, six
  // channels, no frames, text content, zero bytes, a missing file and a folder.
  const QString good = temp.file("good 48k.wav");
  fixtures::WriteWav(good, fixtures::Tone(440, 0.5, 48000, 2));
  const QString high = temp.file("high.wav");
  fixtures::WriteWav(high, fixtures::Tone(440, 0.2, 96000, 2));
  const QString six = temp.file("six.wav");
  fixtures::WriteWav(six, fixtures::Tone(440, 0.2, 44100, 6));
  const QString empty = temp.file("empty.wav");
  fixtures::TSignal nothing;
  fixtures::WriteWav(empty, nothing);
  const QString text = temp.file("notes.mp3");
  WriteBytes(text, "These are not the sounds you are looking for.\n");
  const QString zero = temp.file("zero.mp3");
  WriteBytes(zero, "");

  MainWindow w;
  const struct {
    QString path;
    QString message;
  } cases[] = {
      {high, "\"high.wav\": Sampling rates higher than 48000 Hz are not supported."},
      {six, "\"six.wav\": Multi-channel audio files are not supported. Please select only STEREO or MONO files."},
      {empty, "\"empty.wav\": Audio file is empty."},
      {text, "Could not open \"notes.mp3\": it is not an audio file."},
      {zero, "Could not open \"zero.mp3\": it is not an audio file."},
      {temp.file("gone.mp3"), "Could not open \"gone.mp3\": the file was not found."},
      {temp.path(), QString("Could not open \"%1\": it is a folder, not a file.").arg(QFileInfo(temp.path()).fileName())},
  };
  {
    fixtures::TMessageObserver seen;
    ASSERT_TRUE(w.openfile(good));
    EXPECT_TRUE(seen.messages().empty());
  }
  // BPM, tempo and cursor are set before the refusals, so each later check shows that a refused
  // file leaves them as they were.
  w.Targets().bpm = 120;
  w.Targets().showbpm();
  w.tempobar->SetPosition(300);
  w.view->SetCursorPos(12000);
  const QString bpmText = w.BpmLabel->text();
  for (const auto& c : cases) {
    fixtures::TMessageObserver seen;
    EXPECT_FALSE(w.openfile(c.path));
    ASSERT_FALSE(seen.messages().empty()) << c.path.toStdString();
    EXPECT_EQ(seen.messages().back().text, c.message);
    EXPECT_EQ(seen.messages().back().icon, MessageIcon::Warning);
    EXPECT_EQ(seen.messages().size(), 1u);  // one box per failure
    EXPECT_EQ(w.windowTitle(), "good 48k.wav - Corvella");
    EXPECT_TRUE(w.SaveButton->isEnabled() && w.PlayButton->isEnabled() && w.PauseButton->isEnabled() &&
                w.StopButton->isEnabled());
    EXPECT_TRUE(w.reader->Opened);
    EXPECT_EQ(w.reader->FileName, good);
    EXPECT_EQ(w.reader->SampleRate, 48000);
    EXPECT_EQ(w.BpmLabel->text(), bpmText);
    EXPECT_EQ(w.tempobar->Position(), 300);
    EXPECT_EQ(w.view->CursorPos, 12000);
    // A visible range as long as the song means the waveform still shows the whole song that
    // stayed open.
    EXPECT_EQ(w.view->VisibleRange().Count, w.reader->FrameCount);  // the waveform is still drawn
  }
}

// Opening another song puts the cursor at its start, where the read-out
// says it is and where the next PLAY starts.
TEST_F(MainWindowTest, AnotherSongStartsWithTheCursorAtItsStart) {
  const QString a = temp.file("a.wav");
  const QString b = temp.file("b.wav");
  fixtures::WriteWav(a, fixtures::Tone(440, 3.0, 44100, 2));
  fixtures::WriteWav(b, fixtures::Tone(330, 3.0, 44100, 2));
  MainWindow w;
  ASSERT_TRUE(w.openfile(a));
  w.view->SetCursorPos(2 * 44100);
  EXPECT_EQ(w.TimeLabel->text(), "00:00:02.0");
  ASSERT_TRUE(w.openfile(b));
  // The cursor starts again at frame 0 for the new song, and the time read-out agrees.
  EXPECT_EQ(w.view->CursorPos, 0);
  EXPECT_EQ(w.TimeLabel->text(), "00:00:00.0");
}

// A successful open remembers the folder, resets the sliders and the BPM
// read-out, and enables the buttons.
TEST_F(MainWindowTest, OpenRemembersFolderAndResetsReadouts) {
  QString longDir = temp.path();
  while (longDir.size() < 300) longDir += "/another-long-folder-name";
  ASSERT_TRUE(QDir().mkpath(longDir));
  const QString song = longDir + "/mono.wav";
  // A 22.05 kHz mono song is accepted; its folder, longer than 300 characters, is remembered whole
  // with a trailing slash.
  fixtures::WriteWav(song, fixtures::Tone(440, 0.5, 22050, 1));
  MainWindow w;
  w.Targets().bpm = 120;
  w.PitchBar->SetPosition(30);
  fixtures::TMessageObserver seen;
  ASSERT_TRUE(w.openfile(song));
  EXPECT_TRUE(seen.messages().empty());
  EXPECT_EQ(w.config.recent, longDir + "/");
  EXPECT_EQ(w.Targets().bpm, 0);
  EXPECT_EQ(w.BpmLabel->text(), "—");
  EXPECT_EQ(w.PitchBar->Position(), 0);
  EXPECT_EQ(w.ScaleLabel->text(), "0.0 st");
  EXPECT_TRUE(w.SaveButton->isEnabled());
  EXPECT_EQ(w.windowTitle(), "mono.wav - Corvella");
}

// A dropped file is opened and measured: the result reaches the BPM
// read-out on the GUI thread.
namespace {

// Notes the thread of every change of a widget's cursor or tooltip (both are
// sent to the widget at once, on the thread that makes the change).
class TChangeThreads : public QObject {
 public:
  std::vector<QThread*> threads;
  // Returns false, so every event still reaches the label; the filter only notes which thread sent
  // each change.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::ToolTipChange || e->type() == QEvent::CursorChange)
      threads.push_back(QThread::currentThread());
    return false;
  }
};

}  // namespace

TEST_F(MainWindowTest, DroppedFileIsMeasured) {
  const QString song = temp.file("clicks 120.wav");
  fixtures::WriteWav(song, fixtures::Clicks(22050, 12.0, 44100, 2));
  MainWindow w;
  // The pass's result reaches the read-out on the GUI thread.
  TChangeThreads changes;
  w.BpmLabel->installEventFilter(&changes);
  // Only the first of the two dropped files is opened, and its analysis starts at once: the
  // caption shows 0 % before any event is processed.
  w.DropFiles({song, temp.file("ignored.wav")});
  ASSERT_EQ(w.windowTitle(), "clicks 120.wav - Corvella");
  // While the pass runs the read-out says how far it is and why SET BPM waits.
  EXPECT_EQ(w.bpmCaption->text(), "analysing\u2026 0 %");
  EXPECT_TRUE(w.BpmLabel->toolTip().contains("SET BPM waits")) << w.BpmLabel->toolTip().toStdString();
  EXPECT_FALSE(w.BPMTargetButton->isEnabled());
  int last = 0;
  bool ordered = true;
  ASSERT_TRUE(fixtures::PumpUntil(60000, [&] {
    const QString caption = w.bpmCaption->text();
    if (caption.startsWith("analysing\u2026 ")) {
      // "analysing… " is eleven characters, so "analysing… 42 %" gives "42 %" after mid(11) and
      // "42" after chopping the last two. Shown percentages must never fall and never exceed 99.
      const int percent = caption.mid(11).chopped(2).toInt();
      ordered = ordered && percent >= last && percent <= 99;
      last = percent;
    }
    return w.Targets().bpm != 0;
  }));
  EXPECT_TRUE(ordered);
  EXPECT_EQ(w.Targets().bpm, 120);
  EXPECT_EQ(w.BpmLabel->text(), "120 / 120.0");
  EXPECT_FALSE(w.bpmCaption->text().startsWith("analysing"));
  EXPECT_EQ(w.BpmLabel->toolTip(), kBpmReadoutHint);
  EXPECT_TRUE(w.BPMTargetButton->isEnabled());
  ASSERT_FALSE(changes.threads.empty());
  // Every tooltip and cursor change of the label, including the one made when the result arrives,
  // must come from the GUI thread.
  for (QThread* t : changes.threads) EXPECT_EQ(t, QApplication::instance()->thread());
  w.BpmLabel->removeEventFilter(&changes);
  w.tempobar->SetPosition(1200);
  EXPECT_EQ(w.BpmLabel->text(), "120 / 240.0");
}

// Reopening and closing while a pass runs stop it first: nothing reads a
// reader that is being reopened or freed.
TEST_F(MainWindowTest, ReopenAndCloseDuringAPass) {
  const QString first = temp.file("first.wav");
  const QString second = temp.file("second.wav");
  fixtures::WriteWav(first, fixtures::Noise(20.0, 44100, 2));
  fixtures::WriteWav(second, fixtures::Clicks(22050, 12.0, 44100, 1));
  {
    MainWindow w;
    // The second drop arrives while the first file's pass is running; the third drop and then the
    // window's destruction come while later passes run. The test passes if none of this crashes.
    w.DropFiles({first});
    w.DropFiles({second});
    ASSERT_EQ(w.windowTitle(), "second.wav - Corvella");
    ASSERT_TRUE(fixtures::PumpUntil(60000, [&] { return w.Targets().bpm != 0; }));
    EXPECT_EQ(w.Targets().bpm, 120);
    w.DropFiles({first});
  }
  SUCCEED();
}

// LOOP and L turn the transport's loop on and off; the button is lit while
// it is on, and stays inside the transport panel beside STOP.
TEST_F(MainWindowTest, LoopButtonAndKeyToggleTheLoop) {
  MainWindow w;
  w.show();
  w.activateWindow();
  // Key clicks go to the active window, so the test waits until the window is active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  ASSERT_NE(w.LoopButton, nullptr);
  EXPECT_EQ(static_cast<QAbstractButton*>(w.LoopButton)->text(), "LOOP");
  EXPECT_TRUE(w.LoopButton->isCheckable());
  EXPECT_TRUE(w.transportPanel->rect().contains(w.LoopButton->geometry()));
  // Beside STOP, sharing at most its border column as the other buttons do.
  EXPECT_GE(w.LoopButton->x(), w.StopButton->geometry().right());
  EXPECT_FALSE(w.transport->Loop());
  const struct {
    const char* what;
    std::function<void()> act;
    bool on;
  } steps[] = {
      {"L", [&] { QTest::keyClick(&w, Qt::Key_L); }, true},
      {"L again", [&] { QTest::keyClick(&w, Qt::Key_L); }, false},
      {"a click", [&] { QTest::mouseClick(w.LoopButton, Qt::LeftButton); }, true},
      {"L after a click", [&] { QTest::keyClick(&w, Qt::Key_L); }, false},
  };
  for (const auto& s : steps) {
    s.act();
    EXPECT_EQ(w.transport->Loop(), s.on) << s.what;
    EXPECT_EQ(w.LoopButton->isChecked(), s.on) << s.what;
    EXPECT_EQ(w.LoopButton->Lit(), s.on) << s.what;
  }
}

// SAVE offers a name that says what was changed, and says when the file is
// saved, with a way to its folder.
TEST_F(MainWindowTest, SaveSuggestsANameAndSaysWhenItIsSaved) {
  const QString song = temp.file("my song.wav");
  fixtures::WriteWav(song, fixtures::Tone(440, 2.0, 44100, 2));
  MainWindow w;
  ProgressWindow progress(&w);
  w.AttachWindows(nullptr, nullptr, nullptr, &progress);
  ASSERT_TRUE(w.openfile(song));
  const struct {
    double tempo, pitch, timbre;
    const char* name;
  } cases[] = {
      {0, 0, 0, "my song (copy)"},
      {1200 * std::log2(1.10), 0, 0, "my song (tempo +10 %)"},
      {1200 * std::log2(1.10), -10, 0, "my song (tempo +10 %, pitch -1)"},
      {111.73, 25, -5, "my song (tempo +6.7 %, pitch +2.5, timbre -0.5)"},
      {-1200, 0, 120, "my song (tempo -50 %, timbre +12)"},
  };
  for (const auto& c : cases) {
    w.tempobar->SetPosition(c.tempo);
    w.PitchBar->SetPosition(c.pitch);
    w.TimbreBar->SetPosition(c.timbre);
    EXPECT_EQ(w.SuggestedSaveName(), c.name);
  }
  w.tempobar->SetPosition(1200 * std::log2(1.10));
  w.PitchBar->SetPosition(-10);
  w.TimbreBar->SetPosition(0);
  // The output folder is set so the save dialog opens in the temporary folder; the name offered
  // there carries .mp3 even though the callback then picks the WAV filter.
  w.config.recentout = temp.path() + "/";
  QString offered;
  QTimer::singleShot(0, &w, [&] {
    SaveDialog& dialog = w.savecommand->Dialog();
    auto* edit = dialog.findChild<QLineEdit*>("fileNameEdit");
    offered = edit ? edit->text() : QString();
    dialog.selectNameFilter("WAV File (*.wav)");
    dialog.selectFile(temp.file("out.wav"));
    dialog.accept();
  });
  w.SaveButtonClick();
  EXPECT_EQ(offered, "my song (tempo +10 %, pitch -1).mp3");
  ASSERT_TRUE(QFileInfo::exists(temp.file("out.wav")));
  EXPECT_EQ(w.StatusNoteText(), "Saved out.wav");
  EXPECT_TRUE(w.statusAction->isVisibleTo(&w));
  EXPECT_TRUE(w.statusAction->text().contains("Show in folder"));
  EXPECT_TRUE(w.isEnabled());
  QUrl opened;
  // The folder opener is replaced so the link hands its URL to the test instead of opening a
  // folder.
  w.OpenFolder = [&](const QUrl& url) { opened = url; };
  emit w.statusAction->linkActivated("action");
  EXPECT_EQ(opened, QUrl::fromLocalFile(QFileInfo(temp.path()).absoluteFilePath()));
}

// Closing the window while a file is being saved asks first; yes cancels the
// save (no file is left) and then closes, no keeps both going.
TEST_F(MainWindowTest, ClosingDuringASaveAsksWhetherToCancelIt) {
  const QString song = temp.file("long.wav");
  fixtures::WriteWav(song, fixtures::Tone(440, 60.0, 44100, 2));
  // The observer answers the close question with No on the first pass and Yes on the second.
  for (const bool cancel : {false, true}) {
    MainWindow w;
    ProgressWindow progress(&w);
    w.AttachWindows(nullptr, nullptr, nullptr, &progress);
    w.show();
    ASSERT_TRUE(w.openfile(song));
    w.tempobar->SetPosition(300);
    w.config.recentout = temp.path() + "/";
    const QString out = temp.file(cancel ? "cancelled.wav" : "kept.wav");
    fixtures::TMessageObserver answers(cancel ? MessageResult::Yes : MessageResult::No);
    bool closedAtOnce = true;
    QTimer::singleShot(0, &w, [&] {
      w.savecommand->Dialog().selectNameFilter("WAV File (*.wav)");
      w.savecommand->Dialog().selectFile(out);
      w.savecommand->Dialog().accept();
      // Once the save runs, the window is asked to close.
      QTimer::singleShot(50, &w, [&] {
        w.close();
        closedAtOnce = !w.isVisible();
      });
    });
    w.SaveButtonClick();
    ASSERT_EQ(answers.messages().size(), 1u);
    EXPECT_EQ(answers.messages()[0].icon, MessageIcon::Question);
    EXPECT_TRUE(answers.texts()[0].contains("being saved"));
    // In both passes the window is still visible right after close() returns; with Yes it goes
    // away only later, once the save has been cancelled.
    EXPECT_FALSE(closedAtOnce);  // not while the save ran
    EXPECT_EQ(w.isVisible(), !cancel);
    // A cancelled save leaves no output file; a save kept going completes it.
    EXPECT_EQ(QFileInfo::exists(out), !cancel);
  }
}
