#include "app/loopshaper.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>

#include "app/mainwindow.h"
#include "app/transport.h"
#include "appfixture.h"
#include "audio/songreader.h"
#include "widgets/gradientslider.h"
#include "waveview/waveview.h"
#include "widgets/gradientbutton.h"

namespace corvella {}
using namespace corvella;

namespace {

class LoopShaping : public TSettingsSandbox {
 protected:
  void SetUp() override {
    TSettingsSandbox::SetUp();
    QuietStart();
  }
  // A stereo tone of 10 s at 44.1 kHz, open in an active window.
  void Open(MainWindow& w) {
    const QString path = temp.file("song.wav");
    fixtures::WriteWav(path, fixtures::Tone(440, 10.0, 44100, 2));
    w.show();
    QApplication::setActiveWindow(&w);
    QApplication::processEvents();
    ASSERT_TRUE(w.openfile(path));
  }
  static SongState State(MainWindow& w) { return w.CurrentSongState(); }
};

}  // namespace

// `[` and `]` put the loop's edges at the cursor (the point heard while
// stopped) and turn the loop on; an edge on the wrong side of the other
// makes the loop run from the song's start or to its end.
TEST_F(LoopShaping, BracketsSetTheEdgesAtTheCursor) {
  MainWindow w;
  Open(w);
  const int64_t n = w.reader->FrameCount;
  struct Step {
    int64_t cursor;
    Qt::Key key;
    int64_t start, end;
  };
  const std::vector<Step> steps = {
      {44100, Qt::Key_BracketLeft, 44100, n},         // no loop yet: to the song's end
      {3 * 44100, Qt::Key_BracketRight, 44100, 3 * 44100},
      {2 * 44100, Qt::Key_BracketLeft, 2 * 44100, 3 * 44100},
      {5 * 44100, Qt::Key_BracketLeft, 5 * 44100, n},  // past the end: to the song's end
      {4 * 44100, Qt::Key_BracketRight, 0, 4 * 44100},  // before the start: from the song's start
  };
  for (const Step& s : steps) {
    w.view->SetCursorPos(s.cursor);
    QTest::keyClick(w.tempobar, s.key);
    const SongState st = State(w);
    EXPECT_TRUE(st.selected);
    EXPECT_EQ(st.selStart, s.start) << s.cursor;
    EXPECT_EQ(st.selEnd, s.end) << s.cursor;
    EXPECT_TRUE(w.LoopButton->isChecked());
    EXPECT_EQ(w.Loops().ActiveEdge(),
              s.key == Qt::Key_BracketLeft ? LoopShaper::Edge::Start : LoopShaper::Edge::End);
  }
  // An end at the song's very start has nothing before it.
  w.view->SetSelection(false, 0, 0);
  w.view->SetCursorPos(0);
  QTest::keyClick(w.tempobar, Qt::Key_BracketRight);
  EXPECT_FALSE(State(w).selected);
  EXPECT_EQ(w.StatusNoteText(), "The loop's end must come after its start");
}

// Alt+arrows move the edge set last by a beat of the song's BPM (a fixed
// step before one is measured), Alt+Shift+arrows by a millisecond, never
// past the other edge or the song.
TEST_F(LoopShaping, AltArrowsNudgeTheEdgeSetLast) {
  MainWindow w;
  Open(w);
  const int64_t n = w.reader->FrameCount;
  QTest::keyClick(w.tempobar, Qt::Key_Left, Qt::AltModifier);
  EXPECT_EQ(w.StatusNoteText(), "No loop to move: set one with [ and ]");
  w.view->SetCursorPos(2 * 44100);
  QTest::keyClick(w.tempobar, Qt::Key_BracketLeft);
  w.view->SetCursorPos(6 * 44100);
  QTest::keyClick(w.tempobar, Qt::Key_BracketRight);
  // No BPM yet: 50 ms.
  QTest::keyClick(w.tempobar, Qt::Key_Right, Qt::AltModifier);
  EXPECT_EQ(State(w).selEnd, 6 * 44100 + 2205);
  QTest::keyClick(w.tempobar, Qt::Key_Left, Qt::AltModifier | Qt::ShiftModifier);
  EXPECT_EQ(State(w).selEnd, 6 * 44100 + 2205 - 44);
  EXPECT_EQ(State(w).selStart, 2 * 44100);
  // With a BPM of 120, a beat is half a second.
  w.PublishResult(120);
  ASSERT_DOUBLE_EQ(w.Targets().SongBpm(), 120);
  w.view->SetCursorPos(3 * 44100);
  QTest::keyClick(w.tempobar, Qt::Key_BracketLeft);
  QTest::keyClick(w.tempobar, Qt::Key_Left, Qt::AltModifier);
  EXPECT_EQ(State(w).selStart, 3 * 44100 - 22050);
  EXPECT_EQ(State(w).selEnd, 6 * 44100 + 2205 - 44);
  // Never before the song's start, never onto the end.
  for (int i = 0; i < 10; ++i) QTest::keyClick(w.tempobar, Qt::Key_Left, Qt::AltModifier);
  EXPECT_EQ(State(w).selStart, 0);
  for (int i = 0; i < 20; ++i) QTest::keyClick(w.tempobar, Qt::Key_Right, Qt::AltModifier);
  EXPECT_EQ(State(w).selStart, State(w).selEnd - 1);
  w.view->SetCursorPos(9 * 44100);
  QTest::keyClick(w.tempobar, Qt::Key_BracketRight);
  for (int i = 0; i < 5; ++i) QTest::keyClick(w.tempobar, Qt::Key_Right, Qt::AltModifier);
  EXPECT_EQ(State(w).selEnd, n);
}

// The waveform's right-click menu sets the edges too, only with a song.
TEST_F(LoopShaping, ContextMenuSetsTheEdges) {
  MainWindow w;
  w.show();
  QMenu* menu = w.ViewMenu();
  ASSERT_NE(menu, nullptr);
  QAction* start = menu->findChild<QAction*>("loopStartHere");
  QAction* end = menu->findChild<QAction*>("loopEndHere");
  ASSERT_TRUE(start && end);
  emit menu->aboutToShow();
  EXPECT_FALSE(start->isEnabled());
  Open(w);
  emit menu->aboutToShow();
  ASSERT_TRUE(start->isEnabled());
  w.view->SetCursorPos(44100);
  start->trigger();
  w.view->SetCursorPos(2 * 44100);
  end->trigger();
  EXPECT_EQ(State(w).selStart, 44100);
  EXPECT_EQ(State(w).selEnd, 2 * 44100);
  EXPECT_TRUE(w.LoopButton->isChecked());
}
