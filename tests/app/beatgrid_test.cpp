// The beat grid in the window, over a metronome of known tempo analysed by
// the real pass: beats shown on the waveform, snapping of mouse selections,
// dragged loop edges, [ ] and Alt+arrows, and loops of bars from the key
// and the right-click menu. Every snapped edge must land within 1 ms of a
// tick.

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QImage>
#include <QMouseEvent>
#include <QTest>

#include "app/beatgridcontroller.h"
#include "app/mainwindow.h"
#include "app/targetcontroller.h"
#include "appfixture.h"
#include "audio/songreader.h"
#include "waveview/waveview.h"
#include "widgets/gradientbutton.h"
#include "widgets/gradientslider.h"

namespace corvella {}
using namespace corvella;

namespace {

constexpr int kRate = 44100;
constexpr int64_t kMs = kRate / 1000;

class GridWindow : public TSettingsSandbox {
 protected:
  void SetUp() override {
    TSettingsSandbox::SetUp();
    QuietStart();
  }
  // A 120 BPM metronome in bars of 4 whose first tick is off the analysis
  // steps, open and measured in an active window.
  void Open(MainWindow& w) {
    ticks = fixtures::Metronome(120, 14.0, 0.3137, 4, kRate);
    const QString path = temp.file("metronome.wav");
    fixtures::WriteWav(path, ticks.signal);
    w.show();
    QApplication::setActiveWindow(&w);
    QApplication::processEvents();
    ASSERT_TRUE(w.openfile(path));
    if (w.Targets().bpm == 0) w.BPMButtonClick();
    ASSERT_TRUE(fixtures::PumpUntil(60000, [&] { return w.Targets().bpm != 0; }));
    ASSERT_TRUE(w.Grid().HasGrid());
  }
  // Distance from frame to the nearest tick, in frames.
  int64_t OffTick(int64_t frame) const {
    int64_t d = INT64_MAX;
    for (int64_t t : ticks.frames) d = std::min<int64_t>(d, std::llabs(t - frame));
    return d;
  }
  static void Mouse(WaveView* v, QEvent::Type type, int x, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    const QPointF at(x, v->RulerHeight + 30);
    QMouseEvent e(type, at, v->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, mods);
    QApplication::sendEvent(v, &e);
  }
  static void Drag(WaveView* v, int from, int to, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    Mouse(v, QEvent::MouseButtonPress, from, mods);
    Mouse(v, QEvent::MouseMove, (from + to) / 2, mods);
    Mouse(v, QEvent::MouseMove, to, mods);
    Mouse(v, QEvent::MouseButtonRelease, to, mods);
  }
  // A column a little after tick i (a quarter beat), where no beat is.
  static int Between(WaveView* v, const fixtures::TMetronome& m, size_t i) {
    return v->FrameToX(m.frames[i] + kRate / 8);
  }
  fixtures::TMetronome ticks;
};

}  // namespace

TEST_F(GridWindow, BeatsAreShownOnTheTicksWithBarsOnTheAccents) {
  MainWindow w;
  Open(w);
  const std::vector<int64_t>& beats = w.view->Beats();
  ASSERT_GE(beats.size(), ticks.frames.size() - 3);
  for (int64_t b : beats) EXPECT_LE(OffTick(b), kMs) << "beat at " << b;
  const BeatGrid& g = w.Grid().Grid();
  for (size_t i = 0; i < g.beats.size(); ++i) {
    size_t t = 0;
    while (t + 1 < ticks.frames.size() && ticks.frames[t] + kMs < g.beats[i]) ++t;
    EXPECT_EQ(g.BarStart(i, 4), bool(ticks.accented[t])) << "beat " << i;
  }
  // Drawn: a bar start's tick on the ruler is the grid's blue, the ruler
  // half a beat later is not.
  const QImage shot = w.view->grab().toImage();
  const int y = w.view->RulerHeight - 3;
  size_t bar = 0;
  while (bar < g.beats.size() && !g.BarStart(bar, 4)) ++bar;
  ASSERT_LT(bar + 1, g.beats.size());
  const auto bluish = [&](int64_t frame) {
    const QColor c = shot.pixelColor(w.view->FrameToX(frame), y);
    return c.blue() - c.red() > 40;
  };
  EXPECT_TRUE(bluish(g.beats[bar]));
  EXPECT_FALSE(bluish(g.beats[bar] + kRate / 4));
  // A new song has no beats until it is measured.
  fixtures::WriteWav(temp.file("tone.wav"), fixtures::Tone(440, 3.0));
  ASSERT_TRUE(w.openfile(temp.file("tone.wav")));
  EXPECT_TRUE(w.view->Beats().empty());
}

TEST_F(GridWindow, MouseSelectionsAndDraggedEdgesSnapUnlessShiftIsHeld) {
  MainWindow w;
  Open(w);
  WaveView* v = w.view;
  // Snapping off: the selection is where the mouse was.
  Drag(v, Between(v, ticks, 4), Between(v, ticks, 9));
  ASSERT_TRUE(v->HasSelection());
  SongState s = w.CurrentSongState();
  EXPECT_GT(OffTick(s.selStart), 50 * kMs);
  // S turns snapping on and says so.
  QTest::keyClick(w.tempobar, Qt::Key_S);
  EXPECT_TRUE(w.Grid().Snapping());
  EXPECT_TRUE(w.StatusNoteText().startsWith("Snap to beats: on")) << w.StatusNoteText().toStdString();
  v->SetSelection(false, 0, 0);
  Drag(v, Between(v, ticks, 4), Between(v, ticks, 9));
  s = w.CurrentSongState();
  EXPECT_LE(std::llabs(s.selStart - ticks.frames[4]), kMs);
  EXPECT_LE(std::llabs(s.selEnd - ticks.frames[9]), kMs);
  // Dragging the loop's end: the pointer changes over it, the start stays,
  // the end snaps to the tick nearest to where it is let go.
  const int endX = v->FrameToX(s.selEnd);
  Mouse(v, QEvent::MouseMove, endX, Qt::NoModifier);
  EXPECT_EQ(v->cursor().shape(), Qt::SizeHorCursor);
  const int64_t start = s.selStart;
  Drag(v, endX, Between(v, ticks, 12) - 2);
  s = w.CurrentSongState();
  EXPECT_EQ(s.selStart, start);
  EXPECT_LE(std::llabs(s.selEnd - ticks.frames[12]), kMs);
  // With Shift the edge stays where it is let go, off the beat.
  Drag(v, v->FrameToX(s.selEnd), Between(v, ticks, 14), Qt::ShiftModifier);
  s = w.CurrentSongState();
  EXPECT_GT(OffTick(s.selEnd), 50 * kMs);
  EXPECT_EQ(s.selStart, start);
  // Off again.
  QTest::keyClick(w.tempobar, Qt::Key_S);
  EXPECT_FALSE(w.Grid().Snapping());
  EXPECT_EQ(w.StatusNoteText(), "Snap to beats: off (S)");
}

TEST_F(GridWindow, BracketsSnapAndAltArrowsStepAlongTheGrid) {
  MainWindow w;
  Open(w);
  QTest::keyClick(w.tempobar, Qt::Key_S);
  w.view->SetCursorPos(ticks.frames[3] + 100 * kMs);
  QTest::keyClick(w.tempobar, Qt::Key_BracketLeft);
  w.view->SetCursorPos(ticks.frames[10] - 120 * kMs);
  QTest::keyClick(w.tempobar, Qt::Key_BracketRight);
  SongState s = w.CurrentSongState();
  EXPECT_LE(std::llabs(s.selStart - ticks.frames[3]), kMs);
  EXPECT_LE(std::llabs(s.selEnd - ticks.frames[10]), kMs);
  EXPECT_TRUE(w.LoopButton->isChecked());
  // Alt+arrows: the next beat of the grid, two to the right, one back.
  QTest::keyClick(w.tempobar, Qt::Key_Right, Qt::AltModifier);
  QTest::keyClick(w.tempobar, Qt::Key_Right, Qt::AltModifier);
  QTest::keyClick(w.tempobar, Qt::Key_Left, Qt::AltModifier);
  s = w.CurrentSongState();
  EXPECT_LE(std::llabs(s.selEnd - ticks.frames[11]), kMs);
  // Alt+Shift still moves a millisecond, off the grid.
  QTest::keyClick(w.tempobar, Qt::Key_Right, Qt::AltModifier | Qt::ShiftModifier);
  EXPECT_EQ(w.CurrentSongState().selEnd, s.selEnd + kMs);
}

TEST_F(GridWindow, LoopTheBarUnderTheCursorAndNBars) {
  MainWindow w;
  Open(w);
  // Accented ticks (bar starts) are every fourth tick from the first.
  const auto& t = ticks.frames;
  w.view->SetCursorPos(t[5] + 200 * kMs);  // in the second bar (ticks 4..7)
  QTest::keyClick(w.tempobar, Qt::Key_B);
  SongState s = w.CurrentSongState();
  EXPECT_TRUE(s.selected);
  EXPECT_LE(std::llabs(s.selStart - t[4]), kMs);
  EXPECT_LE(std::llabs(s.selEnd - t[8]), kMs);
  EXPECT_TRUE(w.LoopButton->isChecked());
  // Again: two bars from the same start, then four.
  QTest::keyClick(w.tempobar, Qt::Key_B);
  EXPECT_LE(std::llabs(w.CurrentSongState().selEnd - t[12]), kMs);
  QTest::keyClick(w.tempobar, Qt::Key_B);
  s = w.CurrentSongState();
  EXPECT_LE(std::llabs(s.selStart - t[4]), kMs);
  EXPECT_LE(std::llabs(s.selEnd - t[20]), kMs);
  // The right-click menu counts at the point clicked: two bars from the
  // bar that holds tick 14.
  QMenu* menu = w.ViewMenu();
  QAction* two = menu->findChild<QAction*>("loopBars2");
  ASSERT_NE(two, nullptr);
  emit w.view->customContextMenuRequested(QPoint(w.view->FrameToX(t[14]), w.view->RulerHeight + 20));
  EXPECT_TRUE(two->isEnabled());
  two->trigger();
  menu->close();
  s = w.CurrentSongState();
  EXPECT_LE(std::llabs(s.selStart - t[12]), kMs);
  EXPECT_LE(std::llabs(s.selEnd - t[20]), kMs);
  // Shift+B: bars of 3 (counted from the first strong beat, as the accents
  // do not fit); a bar is then three beats long.
  QTest::keyClick(w.tempobar, Qt::Key_B, Qt::ShiftModifier);
  EXPECT_EQ(w.Grid().BeatsPerBar(), 3);
  EXPECT_EQ(w.StatusNoteText(), "Bars of 3 beats");
  w.view->SetCursorPos(t[9] + 10 * kMs);
  QTest::keyClick(w.tempobar, Qt::Key_B);
  s = w.CurrentSongState();
  EXPECT_LE(OffTick(s.selStart), kMs);
  EXPECT_NEAR(double(s.selEnd - s.selStart), 3 * kRate / 2.0, 2 * kMs);
  EXPECT_LE(s.selStart, t[9]);
  EXPECT_GT(s.selEnd, t[9]);
}

// Without a grid the bar loops say why nothing happened, and the menu
// offers them disabled.
TEST_F(GridWindow, WithoutBeatsBarLoopsAreRefused) {
  MainWindow w;
  fixtures::WriteWav(temp.file("tone.wav"), fixtures::Tone(440, 3.0));
  w.show();
  QApplication::setActiveWindow(&w);
  ASSERT_TRUE(w.openfile(temp.file("tone.wav")));
  w.Grid().SetGrid({});
  QTest::keyClick(w.tempobar, Qt::Key_B);
  EXPECT_FALSE(w.CurrentSongState().selected);
  EXPECT_EQ(w.StatusNoteText(), "No beats yet: SET BPM finds them");
  emit w.ViewMenu()->aboutToShow();
  EXPECT_FALSE(w.ViewMenu()->findChild<QAction*>("loopBars1")->isEnabled());
}
