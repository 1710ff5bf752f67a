// The progress window and the save dialog, as real widgets offscreen.

#include <gtest/gtest.h>

#include "fixtures.h"
#include "layoutcheck.h"

#include <QApplication>
#include <QFile>
#include <QTimer>
#include <unistd.h>

#include "app/progresswindow.h"
#include "app/savedialog.h"
#include "fixtures.h"
#include "probe.h"
#include "export/outputtype.h"

namespace corvella {}
using namespace corvella;

// The window's captions and size are checked first, then an injected clock drives the time labels
// so every figure is exact.
TEST(ProgressWindow, LayoutAndTimeFigures) {
  QWidget owner;
  ProgressWindow form(&owner);
  EXPECT_EQ(form.windowTitle(), "Progress...");
  // The design size, grown where the font needs more room for the two times.
  EXPECT_GE(form.width(), 324);
  EXPECT_GE(form.height(), 115);
  // The bar keeps the design's 19-pixel margin to the window edge, so any extra width the font
  // needs goes to the bar.
  EXPECT_EQ(form.width() - form.ProgressBar->width(), 324 - 305);
  EXPECT_EQ(form.cancelButton->text(), "Cancel");
  // A percentage maps to ten bar steps: a report of 50 shows as 500.
  EXPECT_EQ(form.ProgressBar->maximum(), 1000);  // thousandths

  int64_t now = 5000;
  // The clock is replaced before show, so the start is read from it as 5000 and later readings are
  // measured from there.
  form.Clock = [&] { return now; };
  form.show();
  EXPECT_EQ(form.ProgressBar->value(), 0);
  EXPECT_EQ(form.elapsedLabel->text(), "Elapsed time: 00:00:00");
  EXPECT_EQ(form.remainingLabel->text(), "Remaining time: 00:00:00");

  now = 7000;
  // Two seconds have passed, yet the elapsed label still reads zero: only a report above zero
  // updates it.
  form.UpdateProgress(0);  // p = 0: labels untouched
  EXPECT_EQ(form.elapsedLabel->text(), "Elapsed time: 00:00:00");

  now = 15000;  // 10 s after the start
  form.UpdateProgress(50);
  EXPECT_EQ(form.ProgressBar->value(), 500);
  EXPECT_EQ(form.elapsedLabel->text(), "Elapsed time: 00:00:10");
  // Both this and RemainingMs below match elapsed × (99 − p) / (p + 1), truncated: 10000 × 49 / 51
  // = 9607, and 1000 × 98 / 2 = 49000.
  EXPECT_EQ(form.remainingLabel->text(), "Remaining time: 00:00:09");  // 10000 * 49 / 51 = 9608 ms

  // This is 3 h 1 min 2.999 s after the start; the label truncates to 03:01:02 and does not round
  // up.
  now = 5000 + 3 * 3600 * 1000 + 62 * 1000 + 999;
  form.UpdateProgress(99);
  EXPECT_EQ(form.elapsedLabel->text(), "Elapsed time: 03:01:02");
  // At 99 % the estimate is already zero.
  EXPECT_EQ(form.remainingLabel->text(), "Remaining time: 00:00:00");

  // The clock has not moved, so only the bar changes; the elapsed text stays as it was.
  form.UpdateProgress(100);
  EXPECT_EQ(form.ProgressBar->value(), 1000);
  EXPECT_EQ(form.elapsedLabel->text(), "Elapsed time: 03:01:02");

  EXPECT_EQ(ProgressWindow::RemainingMs(10000, 50), 9607);
  EXPECT_EQ(ProgressWindow::RemainingMs(1000, 1), 49000);
  // 25 h 0 min 1.5 s shows the hours modulo 24 and drops the half second.
  EXPECT_EQ(ProgressWindow::FormatTime(25 * 3600 * 1000 + 1500), "01:00:01");  // a day wraps
}

// A long save shows its file and moves from its first second: the bar, the
// elapsed and the remaining time follow the polled fraction between the
// job's whole percents.
TEST(ProgressWindow, LongSaveShowsItsFileAndMovesFromTheFirstSecond) {
  QWidget owner;
  ProgressWindow form(&owner);
  int64_t now = 1000;
  double done = 0;
  form.Clock = [&] { return now; };
  // Fraction gives the job's exact share done between whole percents; Tick reads it.
  form.Fraction = [&] { return done; };
  form.SetFileName("/music/out/a song (tempo +10 %, pitch -1).mp3");
  // Only the file name follows "Saving "; the full path stays reachable in the tooltip.
  EXPECT_EQ(form.fileLabel->text(), "Saving a song (tempo +10 %, pitch -1).mp3");
  EXPECT_EQ(form.fileLabel->toolTip(), "/music/out/a song (tempo +10 %, pitch -1).mp3");
  form.show();
  now = 2000;  // one second in, 0.3 % done: no whole percent yet
  done = 0.003;
  // A report of 0 alone would leave everything as it was; the Tick right after it moves the bar
  // from the polled 0.003 to 3 thousandths.
  form.UpdateProgress(0);
  form.Tick();
  EXPECT_EQ(form.ProgressBar->value(), 3);
  EXPECT_EQ(form.elapsedLabel->text(), "Elapsed time: 00:00:01");
  EXPECT_EQ(form.remainingLabel->text(), "Remaining time: 00:05:32");  // 1000 ms * 0.997 / 0.003
  // A late whole-percent report does not move the bar back.
  form.UpdateProgress(0);
  EXPECT_EQ(form.ProgressBar->value(), 3);
  // The window polls by itself while shown.
  now = 3000;
  done = 0.006;
  // No Tick is called here: the window's own timer must pick up 0.006 within 2000 ms, and 3000 −
  // 1000 gives the 2 s shown next.
  ASSERT_TRUE(fixtures::PumpUntil(2000, [&] { return form.ProgressBar->value() == 6; }));
  EXPECT_EQ(form.elapsedLabel->text(), "Elapsed time: 00:00:02");
  const QString longName = "/music/" + QString(300, 'x') + ".flac";
  form.SetFileName(longName);
  // A 300-character name is shortened to the label's width, and the end is kept so the extension
  // stays visible.
  EXPECT_LE(form.fileLabel->fontMetrics().horizontalAdvance(form.fileLabel->text()), form.fileLabel->width());
  EXPECT_TRUE(form.fileLabel->text().endsWith(".flac"));
  fixtures::SaveScreenshot(&form, "save-progress");
  // On failure the names of the clipped controls are printed.
  EXPECT_TRUE(fixtures::ClippedControls(&form).isEmpty()) << fixtures::ClippedControls(&form).join("\n").toStdString();
}

// At a large font both times stay whole and apart.
TEST(ProgressWindow, BothTimesReadableAtALargeFont) {
  // The application font is saved here and restored at the end; the window lives in the inner
  // block, so it is gone before the font goes back.
  const QFont before = QApplication::font();
  QFont big = before;
  big.setPixelSize(22);
  QApplication::setFont(big);
  {
    ProgressWindow form;
    form.show();
    // The widest time text is set by hand, since no job runs.
    form.elapsedLabel->setText("Elapsed time: 23:59:59");
    form.remainingLabel->setText("Remaining time: 23:59:59");
    for (QLabel* l : {form.elapsedLabel, form.remainingLabel}) {
      EXPECT_GE(l->width(), l->sizeHint().width()) << l->text().toStdString();
      EXPECT_GE(l->height(), l->fontMetrics().height()) << l->text().toStdString();
      EXPECT_TRUE(form.rect().contains(l->geometry())) << l->text().toStdString();
    }
    // The elapsed label must end before the remaining label starts on the same row.
    EXPECT_LE(form.elapsedLabel->geometry().right(), form.remainingLabel->geometry().left());
    EXPECT_TRUE(form.rect().contains(form.cancelButton->geometry()));
    EXPECT_FALSE(form.cancelButton->geometry().intersects(form.elapsedLabel->geometry()));
  }
  QApplication::setFont(before);
}

// Cancel only calls OnCancel; the window closes when the job posts its close.
TEST(ProgressWindow, CancelLeavesItOpenUntilTheJobClosesIt) {
  ProgressWindow form;
  int cancels = 0;
  form.OnCancel = [&] { ++cancels; };
  bool stillOpenAfterCancel = false;
  // A zero-delay single shot runs once exec has started its event loop.
  QTimer::singleShot(0, &form, [&] {
    form.cancelButton->click();
    form.cancelButton->click();
    form.reject();  // Escape does nothing either
    // Any close that cancel or reject had caused would take effect here, before visibility is
    // read.
    QApplication::processEvents();
    stillOpenAfterCancel = form.isVisible();
    // The progress value and the close both arrive through exec's loop; exec returns once the
    // close is handled, leaving 40 as 400 on the bar.
    form.PostProgress(40);
    form.PostClose();
  });
  form.exec();
  EXPECT_EQ(cancels, 2);
  EXPECT_TRUE(stillOpenAfterCancel);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.ProgressBar->value(), 400);  // thousandths
}

TEST(SaveDialog, ControlsAndTypeSwitch) {
  SaveDialog d;
  EXPECT_EQ(d.windowTitle(), "Save As...");
  EXPECT_EQ(d.nameFilters(),
            QStringList({"MP3 File (*.mp3)", "WAV File (*.wav)", "FLAC File (*.flac)"}));
  EXPECT_TRUE(d.testOption(QFileDialog::DontUseNativeDialog));
  EXPECT_EQ(d.BitrateGroup->title(), "Bitrate (Kb/s):");
  QStringList items;
  for (int i = 0; i < d.BitrateBox->count(); ++i) items << d.BitrateBox->itemText(i);
  EXPECT_EQ(items, QStringList({"96", "112", "128", "160", "192", "224", "256", "320"}));
  // The bitrate box is enabled only for MP3.
  d.TypeChange(OutputType::Wav);
  EXPECT_FALSE(d.BitrateBox->isEnabled());
  d.TypeChange(OutputType::Flac);
  EXPECT_FALSE(d.BitrateBox->isEnabled());
  d.TypeChange(OutputType::Mp3);
  EXPECT_TRUE(d.BitrateBox->isEnabled());
  d.selectNameFilter("WAV File (*.wav)");
  // The test emits filterSelected itself after selecting, which drives the same type switch as
  // picking a filter.
  emit d.filterSelected("WAV File (*.wav)");
  EXPECT_FALSE(d.BitrateBox->isEnabled());
}

TEST(SaveDialog, RefusesTheSourceAndAsksBeforeReplacing) {
  fixtures::TTempDir dir;
  const QString source = dir.file("song.mp3");
  const QString other = dir.file("other.wav");
  exporttest::WriteAll(source, "x");
  exporttest::WriteAll(other, "y");
  SaveDialog d;
  d.SourceFile = source;
  // Item 4 is "192".
  d.BitrateBox->setCurrentIndex(4);
  {
    fixtures::TMessageObserver seen;
    EXPECT_FALSE(d.FileOkClick(source, OutputType::Mp3));
    // A name without an extension gets .mp3, which makes it the source again.
    EXPECT_FALSE(d.FileOkClick(dir.file("song"), OutputType::Mp3));
    EXPECT_FALSE(d.FileOkClick(dir.file("./song.wav"), OutputType::Mp3));  // the extension becomes .mp3
    // Each of the three refusals shows one warning.
    ASSERT_EQ(seen.texts().size(), 3);
    for (const MessageContent& m : seen.messages()) {
      EXPECT_EQ(m.text, "You cannot overwrite the original file. Please choose a different file name.");
      EXPECT_EQ(m.icon, MessageIcon::Warning);
    }
  }
  {
    fixtures::TMessageObserver seen(MessageResult::No);
    // With the WAV type other.flac becomes other.wav, which exists, so the question names it;
    // answering No keeps the dialog open.
    EXPECT_FALSE(d.FileOkClick(dir.file("other.flac"), OutputType::Wav));
    ASSERT_EQ(seen.messages().size(), 1u);
    EXPECT_EQ(seen.messages()[0].buttons, MessageButtons::YesNo);
    EXPECT_TRUE(seen.messages()[0].text.contains("other.wav"));
  }
  {
    fixtures::TMessageObserver seen(MessageResult::Yes);
    EXPECT_TRUE(d.FileOkClick(dir.file("other.flac"), OutputType::Wav));
    EXPECT_EQ(d.FileName, other);
    EXPECT_EQ(d.FileType, OutputType::Wav);
    EXPECT_EQ(d.Bitrate(), 192);
    // BitrateIndex is stored one above the box's index: item 4 is kept as 5, and later item 6 as
    // 7.
    EXPECT_EQ(d.BitrateIndex, 5);
  }
  {
    fixtures::TMessageObserver seen;
    // song.flac is not the source and does not exist, so it is accepted without any message.
    EXPECT_TRUE(d.FileOkClick(source, OutputType::Flac));  // the source's name with another type
    EXPECT_TRUE(seen.texts().isEmpty());
    EXPECT_EQ(d.FileName, dir.file("song.flac"));
  }
}

TEST(SaveDialog, ExecuteRemembersTypeAndBitrate) {
  fixtures::TTempDir dir;
  SaveDialog d;
  d.FileType = OutputType::Mp3;
  QTimer::singleShot(0, &d, [&] {
    // The box starts on "128".
    EXPECT_EQ(d.BitrateBox->currentText(), "128");  // the start-up item
    d.selectNameFilter("WAV File (*.wav)");
    emit d.filterSelected("WAV File (*.wav)");
    d.BitrateBox->setCurrentIndex(6);
    d.selectFile(dir.file("first"));
    d.accept();
  });
  // The typed name has no extension, so it gets .wav from the filter selected last.
  ASSERT_TRUE(d.Execute(dir.path(), dir.file("song.mp3")));
  EXPECT_EQ(d.FileName, dir.file("first.wav"));
  EXPECT_EQ(d.FileType, OutputType::Wav);
  EXPECT_EQ(d.BitrateIndex, 7);

  // Reopened, the dialog shows the remembered filter, and BitrateIndex 7 selects item 6 ("256"),
  // disabled because the type is WAV.
  QTimer::singleShot(0, &d, [&] {
    EXPECT_EQ(d.selectedNameFilter(), "WAV File (*.wav)");
    EXPECT_FALSE(d.BitrateBox->isEnabled());
    EXPECT_EQ(d.BitrateBox->currentText(), "256");
    d.reject();
  });
  EXPECT_FALSE(d.Execute(dir.path(), dir.file("song.mp3")));
}

// The same-file check goes by identity: a hard link of the source, or its
// name in another case on a case-insensitive disk, is the source. Another
// song's karaoke file beside the output is replaced only when the user says so.
TEST(SaveDialog, SameFileByIdentityAndTheCompanionQuestion) {
  fixtures::TTempDir dir;
  const QString source = dir.file("song.flac");
  exporttest::WriteAll(source, "x");
  exporttest::WriteAll(dir.file("song.cdg"), "graphics");
  // The hard link makes linked.flac the same file as the source.
  ASSERT_EQ(::link(QFile::encodeName(source).constData(),
                   QFile::encodeName(dir.file("linked.flac")).constData()), 0);
  exporttest::WriteAll(dir.file("other.cdg"), "another song's graphics");
  SaveDialog d;
  d.SourceFile = source;
  {
    fixtures::TMessageObserver seen(MessageResult::Yes);
    // With the Flac type, linked.wav becomes linked.flac and is refused even though the observer
    // would answer Yes.
    EXPECT_FALSE(d.FileOkClick(dir.file("linked.wav"), OutputType::Flac));  // .flac: the hard link
    ASSERT_EQ(seen.texts().size(), 1);
    EXPECT_TRUE(seen.texts()[0].startsWith("You cannot overwrite the original file"));
  }
  {
    fixtures::TMessageObserver seen(MessageResult::No);
    // The question is about other.cdg, the karaoke graphics beside the output, not about the sound
    // file.
    EXPECT_FALSE(d.FileOkClick(dir.file("other.wav"), OutputType::Wav));
    ASSERT_EQ(seen.messages().size(), 1u);
    EXPECT_EQ(seen.messages()[0].buttons, MessageButtons::YesNo);
    EXPECT_TRUE(seen.messages()[0].text.contains("other.cdg"));
  }
  {
    fixtures::TMessageObserver seen(MessageResult::Yes);
    EXPECT_TRUE(d.FileOkClick(dir.file("other.wav"), OutputType::Wav));
    EXPECT_EQ(seen.messages().size(), 1u);
    EXPECT_EQ(d.FileName, dir.file("other.wav"));
  }
  {
    // Without a companion of its own the song leaves others' graphics alone: no question.
    QFile::remove(dir.file("song.cdg"));
    fixtures::TMessageObserver seen(MessageResult::No);
    // Accepted without any question, though the observer would answer No.
    EXPECT_TRUE(d.FileOkClick(dir.file("other.wav"), OutputType::Wav));
    EXPECT_TRUE(seen.texts().isEmpty());
  }
}

// A typed known extension wins over the selected type; any other name keeps
// the selected type and gets its extension.
TEST(SaveDialog, TypedExtensionChoosesTheType) {
  constexpr OutputType M = OutputType::Mp3, W = OutputType::Wav, F = OutputType::Flac;
  const struct {
    const char* name;
    OutputType selected;
    OutputType type;
  } cases[] = {{"x.wav", M, W}, {"x.WAV", M, W}, {"x.flac", W, F}, {"x.mp3", F, M},
               {"x", W, W},     {"x.ogg", M, M}, {"my.song", F, F}};
  for (const auto& c : cases) EXPECT_EQ(SaveDialog::TypeForName(c.name, c.selected), c.type) << c.name;

  fixtures::TTempDir dir;
  SaveDialog d;
  d.FileType = OutputType::Mp3;
  QTimer::singleShot(0, &d, [&] {
    d.selectFile(dir.file("typed.wav"));
    d.accept();
  });
  ASSERT_TRUE(d.Execute(dir.path(), dir.file("song.mp3")));
  // The typed extension is kept, and the type switches from MP3 to WAV.
  EXPECT_EQ(d.FileName, dir.file("typed.wav"));
  EXPECT_EQ(d.FileType, OutputType::Wav);
}
