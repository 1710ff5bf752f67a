// Space, Enter and Escape drive playback of the main window on a private
// JACK server, whatever widget has the focus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "app/mainwindow.h"
#include "app/transport.h"
#include "appfixture.h"
#include "base/settingsrecord.h"
#include "jackharness.h"
#include "waveview/waveview.h"
#include "widgets/gradientbutton.h"
#include "widgets/gradientslider.h"

namespace corvella {}
using namespace corvella;

namespace {

class WindowTransportKeys : public TSettingsSandbox {
 protected:
  void SetUp() override {
    TSettingsSandbox::SetUp();
    // The server comes first: the sound library lists its devices once.
    Server = std::make_unique<TJackServer>();
    ASSERT_TRUE(Server->Running()) << Server->Error().toStdString();
    QuietStart();
    Put("pcardname", kJackGuid);
  }
  void TearDown() override {
    Server.reset();
    TSettingsSandbox::TearDown();
  }
  std::unique_ptr<TJackServer> Server;
};

TEST_F(WindowTransportKeys, SpaceEnterAndEscapeDriveTheTransport) {
  auto w = std::make_unique<MainWindow>();
  ASSERT_EQ(w->config.pcardname, kJackGuid);
  ASSERT_TRUE(w->transport->HasPlayer());
  w->show();
  QApplication::setActiveWindow(w.get());
  const QString path = temp.file("song.wav");
  fixtures::WriteWav(path, fixtures::Tone(440, 4.0));
  ASSERT_TRUE(w->openfile(path));
  WaveView& view = *w->view;
  view.SetCursorPos(0);
  w->tempobar->setFocus();

  // Space plays, pauses and resumes.
  QTest::keyClick(w->tempobar, Qt::Key_Space);
  ASSERT_TRUE(fixtures::PumpUntil(4000, [&] { return view.CursorPos > 4410; }));
  EXPECT_TRUE(view.Playing());
  QTest::keyClick(w->tempobar, Qt::Key_Space);
  EXPECT_TRUE(w->transport->Paused());
  const int64_t held = view.CursorPos;
  fixtures::Pump(300);
  EXPECT_EQ(view.CursorPos, held);
  QTest::keyClick(w->PlayButton, Qt::Key_Space);
  EXPECT_FALSE(w->transport->Paused());
  ASSERT_TRUE(fixtures::PumpUntil(4000, [&] { return view.CursorPos > held + 4410; }));
  // Escape stops; the cursor is back where playback began.
  QTest::keyClick(w->PlayButton, Qt::Key_Escape);
  fixtures::Pump(50);
  EXPECT_FALSE(view.Playing());
  EXPECT_EQ(view.CursorPos, 0);

  // Enter plays the selection from its start, also when pressed again while
  // playing, and playback ends with the selection.
  const int64_t start = 44100, stop = 44100 + 33075;
  view.SetSelection(true, start, stop);
  view.setFocus();
  QTest::keyClick(&view, Qt::Key_Return);
  ASSERT_TRUE(fixtures::PumpUntil(4000, [&] { return view.CursorPos > start + 11025; }));
  QTest::keyClick(&view, Qt::Key_Return);
  int64_t lowest = INT64_MAX, highest = 0;
  ASSERT_TRUE(fixtures::PumpUntil(6000, [&] {
    if (view.Playing()) {
      lowest = std::min(lowest, view.CursorPos);
      highest = std::max(highest, view.CursorPos);
    }
    return !view.Playing();
  }));
  EXPECT_LT(lowest, start + 11025) << "Enter did not start over from the selection's start";
  EXPECT_GE(lowest, start);
  EXPECT_LE(highest, stop);
  fixtures::Pump(50);
  EXPECT_EQ(view.CursorPos, start);
  w.reset();
}

// `[` and `]` pressed while playing put the loop's edges at the point heard
// then; the play goes on inside the new loop and wraps at its end.
TEST_F(WindowTransportKeys, BracketsShapeTheLoopWhilePlaying) {
  auto w = std::make_unique<MainWindow>();
  ASSERT_TRUE(w->transport->HasPlayer());
  w->show();
  QApplication::setActiveWindow(w.get());
  const QString path = temp.file("song.wav");
  fixtures::WriteWav(path, fixtures::Tone(440, 8.0));
  ASSERT_TRUE(w->openfile(path));
  WaveView& view = *w->view;
  view.setFocus();
  QTest::keyClick(&view, Qt::Key_Space);
  ASSERT_TRUE(fixtures::PumpUntil(4000, [&] { return view.CursorPos > 44100; }));
  const int64_t heardStart = view.CursorPos;
  QTest::keyClick(&view, Qt::Key_BracketLeft);
  SongState s = w->CurrentSongState();
  ASSERT_TRUE(s.selected);
  EXPECT_EQ(s.selStart, heardStart);
  EXPECT_TRUE(w->transport->Loop());
  // Playing on from the new start, not from the song's start.
  ASSERT_TRUE(fixtures::PumpUntil(4000, [&] { return view.Playing() && view.CursorPos > heardStart + 44100; }));
  const int64_t heardEnd = view.CursorPos;
  QTest::keyClick(&view, Qt::Key_BracketRight);
  s = w->CurrentSongState();
  EXPECT_EQ(s.selStart, heardStart);
  EXPECT_EQ(s.selEnd, heardEnd);
  // The loop plays: positions stay inside it and wrap from its end.
  int64_t lowest = INT64_MAX, highest = 0, wraps = 0, last = -1;
  fixtures::PumpUntil(3500, [&] {
    if (view.Playing()) {
      const int64_t p = view.CursorPos;
      lowest = std::min(lowest, p);
      highest = std::max(highest, p);
      if (last >= 0 && p < last) ++wraps;
      last = p;
    }
    return false;
  });
  EXPECT_TRUE(view.Playing());
  EXPECT_GE(lowest, heardStart);
  EXPECT_LT(highest, heardEnd);
  EXPECT_GE(wraps, 2) << "the loop of about a second did not wrap in 3.5 s";
  QTest::keyClick(&view, Qt::Key_Escape);
  w.reset();
}

}  // namespace
