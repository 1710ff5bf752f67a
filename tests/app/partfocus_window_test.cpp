// The part focus in the window: its keys reach the playback chain, a mono
// song skips the centre modes, the song memory keeps it per song (and reads
// old and damaged records), and the FOCUS panel sets the EQ.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QSlider>
#include <QTest>

#include "app/focuscontrol.h"
#include "app/mainwindow.h"
#include "app/songstorefile.h"
#include "appfixture.h"
#include "audio/songreader.h"
#include "dsp/processedsource.h"
#include "widgets/gradientbutton.h"
#include "widgets/gradientslider.h"

namespace corvella {}
using namespace corvella;

namespace {

using Mode = FocusSettings::Mode;

// Writes three 3-second tones into the sandbox, two stereo and one mono, so tests can switch
// between songs to check per-song memory and the mono restrictions.
class PartFocusWindow : public TSettingsSandbox {
 protected:
  void SetUp() override {
    TSettingsSandbox::SetUp();
    QuietStart();
    stereo = temp.file("stereo.wav");
    other = temp.file("other.wav");
    mono = temp.file("mono.wav");
    fixtures::WriteWav(stereo, fixtures::Tone(440, 3.0, 44100, 2));
    fixtures::WriteWav(other, fixtures::Tone(330, 3.0, 44100, 2));
    fixtures::WriteWav(mono, fixtures::Tone(550, 3.0, 44100, 1));
  }
  // Showing and activating the window lets key clicks reach it. Waiting up to 5 s for the song
  // memory to load keeps a late restore of the song's settings from landing after the assertions.
  void Open(MainWindow& w, const QString& song) {
    w.show();
    QApplication::setActiveWindow(&w);
    QApplication::processEvents();
    ASSERT_TRUE(w.openfile(song));
    ASSERT_TRUE(fixtures::PumpUntil(5000, [&] { return w.songMemory->Loaded(); }));
  }
  QString stereo, other, mono;
};

TEST_F(PartFocusWindow, KeysStepTheModeAndThePlaybackChainFollows) {
  MainWindow w;
  Open(w, stereo);
  EXPECT_EQ(w.Focus().Settings().mode, Mode::Off);
  EXPECT_FALSE(w.FocusButton->Lit());
  // H steps the mode forward from Off to CentreReduce. Shift+H steps back, so two steps from
  // CentreReduce pass Off and wrap to High, the last mode in the cycle.
  QTest::keyClick(w.tempobar, Qt::Key_H);
  EXPECT_EQ(w.Focus().Settings().mode, Mode::CentreReduce);
  EXPECT_EQ(w.playback->Focus().mode, Mode::CentreReduce);
  EXPECT_TRUE(w.FocusButton->Lit());
  EXPECT_TRUE(w.statusNote->text().contains("Centre reduce")) << w.statusNote->text().toStdString();
  QTest::keyClick(w.tempobar, Qt::Key_H, Qt::ShiftModifier);
  QTest::keyClick(w.tempobar, Qt::Key_H, Qt::ShiftModifier);
  EXPECT_EQ(w.Focus().Settings().mode, Mode::High) << "steps back past off, wrapping";
  EXPECT_EQ(w.playback->Focus().mode, Mode::High);
  // Ctrl+H opens the panel; its EQ sliders set the chain's EQ.
  QTest::keyClick(w.tempobar, Qt::Key_H, Qt::ControlModifier);
  ASSERT_NE(w.Focus().Panel(), nullptr);
  EXPECT_TRUE(w.Focus().Panel()->isVisible());
  auto* low = w.Focus().Panel()->findChild<QSlider*>("focusLow");
  ASSERT_NE(low, nullptr);
  // The chain reads -65 straight after the slider moves, so the panel passes changes on without
  // waiting for events.
  low->setValue(-65);
  EXPECT_EQ(w.playback->Focus().lowTenths, -65);
  auto* mode = w.Focus().Panel()->findChild<QComboBox*>("focusMode");
  ASSERT_NE(mode, nullptr);
  // The combo box index equals the Mode enum value, so modes are set and read by casting.
  EXPECT_EQ(mode->currentIndex(), int(Mode::High));
  mode->setCurrentIndex(int(Mode::Off));
  EXPECT_EQ(w.playback->Focus().mode, Mode::Off);
  // The button stays lit with the mode Off because the low EQ still sits at -65.
  EXPECT_TRUE(w.FocusButton->Lit()) << "the EQ still acts";
}

// On a mono song the centre modes are skipped both ways: H from Off lands on Bass, and the panel's
// CentreReduce entry is disabled with a tooltip naming mono. Opening a stereo song enables the
// entry again in the same panel.
TEST_F(PartFocusWindow, MonoSongsSkipTheCentreModes) {
  MainWindow w;
  Open(w, mono);
  ASSERT_EQ(w.reader->Channels, 1);
  QTest::keyClick(w.tempobar, Qt::Key_H);
  EXPECT_EQ(w.Focus().Settings().mode, Mode::Bass);
  QTest::keyClick(w.tempobar, Qt::Key_H, Qt::ShiftModifier);
  EXPECT_EQ(w.Focus().Settings().mode, Mode::Off);
  EXPECT_TRUE(w.FocusButton->toolTip().contains("Off"));
  w.Focus().ShowPanel();
  auto* mode = w.Focus().Panel()->findChild<QComboBox*>("focusMode");
  ASSERT_NE(mode, nullptr);
  const QModelIndex centre = mode->model()->index(int(Mode::CentreReduce), 0);
  EXPECT_FALSE(mode->model()->flags(centre) & Qt::ItemIsEnabled);
  EXPECT_TRUE(mode->model()->data(centre, Qt::ToolTipRole).toString().contains("mono"));
  // A stereo song has them again.
  ASSERT_TRUE(w.openfile(stereo));
  EXPECT_TRUE(mode->model()->flags(mode->model()->index(int(Mode::CentreReduce), 0)) & Qt::ItemIsEnabled);
}

// Focus is kept per song: a different song starts at the defaults and returning restores the saved
// ones. The second window shows the value survives a new MainWindow, and the third shows RESET
// cleared it from the store as well.
TEST_F(PartFocusWindow, KeptPerSongAndResetToOff) {
  FocusSettings set;
  set.mode = Mode::CentreOnly;
  set.midTenths = 45;
  {
    MainWindow w;
    Open(w, stereo);
    w.Focus().SetSettings(set);
    ASSERT_TRUE(w.openfile(other));
    EXPECT_EQ(w.Focus().Settings(), FocusSettings{}) << "another song starts off";
    EXPECT_EQ(w.playback->Focus(), FocusSettings{});
    ASSERT_TRUE(w.openfile(stereo));
    EXPECT_EQ(w.Focus().Settings(), set);
    EXPECT_EQ(w.playback->Focus(), set);
  }
  {
    MainWindow w;
    Open(w, stereo);
    EXPECT_EQ(w.Focus().Settings(), set) << "kept across runs";
    w.ResetButton->click();
    EXPECT_EQ(w.Focus().Settings(), FocusSettings{});
  }
  MainWindow w;
  Open(w, stereo);
  EXPECT_EQ(w.Focus().Settings(), FocusSettings{}) << "RESET forgot it";
}

// The store's form: entries without a focus stay as they were written
// before it existed and read back off; odd values read as off or clamped.
TEST_F(PartFocusWindow, StoreReadsOldAndDamagedRecords) {
  SongEntry plain, focused;
  plain.key = "plain";
  plain.state.pitch = 5;
  focused.key = "focused";
  focused.state.focus.mode = Mode::HighMid;
  focused.state.focus.lowTenths = -120;
  focused.state.focus.highTenths = 33;
  QByteArray bytes = SerializeSongStore({plain, focused});
  // Only the entry that has a focus writes a "focus" key, so the plain entry's record keeps its
  // earlier shape.
  EXPECT_EQ(bytes.count("\"focus\""), 1) << bytes.toStdString();
  SongEntry wild;
  wild.key = "wild";
  wild.state.pitch = 1;
  QByteArray wildBytes = SerializeSongStore({wild});
  // Splices a damaged focus object in before the "bpm" key: an unknown mode name, values far out
  // of range, and a string where a number belongs.
  wildBytes.replace("\"bpm\":", "\"focus\":{\"mode\":\"sideways\",\"low\":5000,\"mid\":-7.5e300,\"high\":\"x\"},\"bpm\":");
  for (const auto& [bytesNow, name] : {std::pair{bytes, "good"}, std::pair{wildBytes, "wild"}}) {
    const QString file = temp.file(QString("store-%1.json").arg(name));
    QString why;
    ASSERT_TRUE(WriteSongStore(file, bytesNow, &why)) << why.toStdString();
    const StoreRead r = ReadSongStore(file);
    ASSERT_EQ(r.kind, StoreRead::Good) << name;
    if (std::string(name) == "good") {
      ASSERT_EQ(r.entries.size(), 2u);
      // The plain entry round-trips unchanged, so a record without "focus" reads back with the
      // default focus.
      EXPECT_EQ(r.entries[0].state, plain.state);
      EXPECT_EQ(r.entries[1].state, focused.state);
    } else {
      ASSERT_EQ(r.entries.size(), 1u);
      const FocusSettings f = r.entries[0].state.focus;
      // An unknown mode reads as Off, numbers are clamped to ±120 tenths (5000 to 120, -7.5e300 to
      // -120), and a non-number reads as 0.
      EXPECT_EQ(f.mode, Mode::Off);
      EXPECT_EQ(f.lowTenths, 120);
      EXPECT_EQ(f.midTenths, -120);
      EXPECT_EQ(f.highTenths, 0);
    }
  }
  SongState eqOnly;
  eqOnly.focus.midTenths = 5;
  // An EQ change alone, with the mode still Off, already makes the state non-neutral.
  EXPECT_FALSE(eqOnly.Neutral());
}

}  // namespace
