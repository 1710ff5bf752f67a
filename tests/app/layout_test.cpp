// Every window and dialog of the program shows all of its text with the font
// in use. These cases run under each family and scale factor of
// CORVELLA_LAYOUT_RUNS (tests/common/CMakeLists.txt) besides the default run.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTest>

#include "app/bpmtargetdialog.h"
#include "app/mainwindow.h"
#include "app/pitchtargetdialog.h"
#include "app/settings.h"
#include "appfixture.h"
#include "layoutcheck.h"
#include "waveview/waveview.h"
#include "widgets/gradientslider.h"

namespace corvella {}
using namespace corvella;

using Layout = TSettingsSandbox;

namespace {

std::string Lines(const QStringList& list) { return list.join("\n").toStdString(); }

}  // namespace

// At the default size and at the minimum one, with the widest read-outs, a
// notice with its action and a selection in the status strip.
TEST_F(Layout, MainWindowShowsAllItsTextAtDefaultAndMinimumSize) {
  QuietStart();
  const QString song = temp.file("a song with a rather long name.wav");
  fixtures::WriteWav(song, fixtures::Tone(440, 3.0, 44100, 2));
  MainWindow w;
  w.show();
  ASSERT_TRUE(w.openfile(song));
  w.onCursor(0, 90000000);
  w.Targets().bpm = 230;
  w.tempobar->SetPosition(1200);
  w.PitchBar->SetPosition(-115);
  w.TimbreBar->SetPosition(-115);
  w.view->SetSelection(true, 1000, 120000);
  w.ShowStatusNote("Saved a song with a rather long name (tempo +100 %, pitch -11.5).mp3", "Show in folder",
                   [] {});
  for (const QSize size : {QSize(897, 597), w.minimumSize()}) {
    w.resize(size);
    QApplication::processEvents();
    EXPECT_TRUE(fixtures::ClippedControls(&w).isEmpty()) << size.width() << "\n"
                                                          << Lines(fixtures::ClippedControls(&w));
    fixtures::SaveScreenshot(&w, size == QSize(897, 597) ? "window-default" : "window-minimum");
    // The notice gives way to the song's figures, whole in its tooltip.
    EXPECT_LE(w.statusNote->fontMetrics().horizontalAdvance(w.statusNote->text()), w.statusNote->width());
    EXPECT_EQ(w.statusNote->toolTip(), w.StatusNoteText());
  }
}

TEST_F(Layout, TargetDialogsShowAllTheirText) {
  BpmTargetDialog bpm;
  PitchTargetDialog pitch;
  for (TargetDialog* form : {static_cast<TargetDialog*>(&bpm), static_cast<TargetDialog*>(&pitch)}) {
    form->show();
    // The dialog grows to a note once the window system has resized it.
    const auto fits = [&] { return fixtures::ClippedControls(form).isEmpty(); };
    form->ShowNote("To F#m, +3 st (the song is in a minor key and stays minor)", false);
    EXPECT_TRUE(fixtures::PumpUntil(2000, fits)) << Lines(fixtures::ClippedControls(form));
    fixtures::SaveScreenshot(form, form == &bpm ? "set-bpm-note" : "set-pitch-note");
    // The longest refusal fits as well.
    form->ShowNote("\u201c1,234.5\u201d is not a number: use digits and at most one decimal point or comma "
                   "(such as 128.5).",
                   true);
    EXPECT_TRUE(fixtures::PumpUntil(2000, fits)) << Lines(fixtures::ClippedControls(form));
    fixtures::SaveScreenshot(form, form == &bpm ? "set-bpm-refusal" : "set-pitch-refusal");
    form->hide();
  }
}

TEST_F(Layout, SettingsWindowAndKeyHelpShowAllTheirText) {
  QuietStart();
  MainWindow w;
  for (bool updates : {true, false}) {
    w.settingsform->SetUpdateCheckAvailable(updates);
    for (int page = 0; page < 2; ++page) {
      w.settingsform->show();
      w.settingsform->pages->setCurrentIndex(page);
      QApplication::processEvents();
      EXPECT_TRUE(fixtures::ClippedControls(w.settingsform.get()).isEmpty())
          << page << "\n" << Lines(fixtures::ClippedControls(w.settingsform.get()));
      fixtures::SaveScreenshot(w.settingsform.get(), QString("settings-%1-%2").arg(page).arg(updates ? "updates" : "noupdates"));
      w.settingsform->hide();
    }
  }
  w.Keys().ShowKeyHelp();
  QApplication::processEvents();
  EXPECT_TRUE(fixtures::ClippedControls(w.Keys().keyHelp).isEmpty())
      << Lines(fixtures::ClippedControls(w.Keys().keyHelp));
  fixtures::SaveScreenshot(w.Keys().keyHelp, "key-help");
}
