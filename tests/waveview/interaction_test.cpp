// Keyboard and mouse on the real widget: cursor keys, Shift selections,
// clicks, double clicks, edge drags, auto-scroll; the player's reports.
#include <QCursor>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <tuple>

#include "view_fixture.h"
#include "waveview/viewmath.h"

namespace corvella {}
using namespace corvella;

using namespace waveviewtest;

namespace {

using TSelect = std::tuple<int64_t, int64_t, int64_t, int64_t, bool>;

class InteractionTest : public ::testing::Test {
 protected:
  // 663 × 100 + 1 frames over a 663-column wave area: exactly 100 frames per column.
  void SetUp() override {
    file = OpenSignal(Constant(663 * 100 + 1, {0.3f, -0.3f}), false);
    view.resize(663 + view.MarginWidth, 250);
    view.Reader = file->reader.get();
    view.OnSelect = [this](WaveView*, int64_t s, int64_t e, int64_t sm, int64_t em, bool sel) {
      selects.emplace_back(s, e, sm, em, sel);
    };
    view.OnCursor = [this](WaveView*, int64_t p, int64_t) { cursors.push_back(p); };
    view.show();
    view.Repaint();
    ASSERT_EQ(in.WaveWidth(), 663);
    ASSERT_DOUBLE_EQ(in.Spp(), 100.0);
    selects.clear();
    cursors.clear();
  }
  int64_t N() const { return file->signal.frames(); }
  TSelect Sel(int64_t s, int64_t e, bool sel) {
    return {s, e, FramesToMs(s, 44100), FramesToMs(e, 44100), sel};
  }
  QPoint Col(int x) const { return QPoint(x, 120); }

  std::unique_ptr<TOpenFile> file;
  fixtures::TMessageObserver messages;
  WaveView view;
  WaveViewInspector in{view};
  std::vector<TSelect> selects;
  std::vector<int64_t> cursors;
};

TEST_F(InteractionTest, ClickWithoutMovementClearsTheSelectionTwice) {
  view.SetSelection(true, 10000, 20000);
  selects.clear();
  QTest::mouseClick(&view, Qt::LeftButton, {}, Col(300));
  ASSERT_EQ(selects.size(), 2u);
  EXPECT_EQ(selects[0], Sel(0, 0, false));
  EXPECT_EQ(selects[1], Sel(0, 0, false));
  EXPECT_EQ(view.CursorPos, 30000);
  EXPECT_FALSE(in.Selected());
  EXPECT_EQ(view.focusWidget(), &view);
}

TEST_F(InteractionTest, DragSelectsFromPressToRelease) {
  QTest::mousePress(&view, Qt::LeftButton, {}, Col(100));
  QTest::mouseMove(&view, Col(150));
  QTest::mouseMove(&view, Col(250));
  QTest::mouseRelease(&view, Qt::LeftButton, {}, Col(250));
  ASSERT_EQ(selects.size(), 2u);
  EXPECT_EQ(selects[1], Sel(10000, 25000, true));
  EXPECT_EQ(view.CursorPos, 25000);
  // Dragging leftwards past the anchor swaps the ends.
  QTest::mousePress(&view, Qt::LeftButton, {}, Col(400));
  QTest::mouseMove(&view, Col(350));
  QTest::mouseRelease(&view, Qt::LeftButton, {}, Col(350));
  EXPECT_EQ(selects.back(), Sel(35000, 40000, true));
}

TEST_F(InteractionTest, DoubleClickSelectsTheWholeFile) {
  // The window system's order: press, release, double click, release.
  QTest::mousePress(&view, Qt::LeftButton, {}, Col(200));
  QTest::mouseRelease(&view, Qt::LeftButton, {}, Col(200));
  QTest::mouseDClick(&view, Qt::LeftButton, {}, Col(200));
  QTest::mouseRelease(&view, Qt::LeftButton, {}, Col(200));
  ASSERT_FALSE(selects.empty());
  EXPECT_EQ(selects.back(), Sel(0, N() - 1, true));
  EXPECT_TRUE(in.Selected());
  EXPECT_EQ(in.SelStart(), 0);
  EXPECT_EQ(in.SelEnd(), N() - 1);
  EXPECT_EQ(view.CursorPos, N() - 1);
  EXPECT_EQ(cursors.back(), N() - 1);
}

TEST_F(InteractionTest, EdgeDragOntoTheOtherEdgeLeavesAnEmptyShownSelection) {
  view.SetSelection(true, 10000, 20000);
  selects.clear();
  QTest::mousePress(&view, Qt::LeftButton, {}, Col(200 + view.Tolerance));  // within reach of the end
  EXPECT_TRUE(in.EdgeGrabbed());
  EXPECT_EQ(view.CursorPos, 20000);
  EXPECT_TRUE(selects.empty());  // the selection stays
  EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
  QTest::mouseMove(&view, Col(150));
  EXPECT_EQ(in.SelStart(), 10000);
  EXPECT_EQ(in.SelEnd(), 15000);
  EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
  QTest::mouseMove(&view, Col(100));
  EXPECT_EQ(view.cursor().shape(), Qt::SizeHorCursor);  // over the start edge
  QTest::mouseRelease(&view, Qt::LeftButton, {}, Col(100));
  ASSERT_EQ(selects.size(), 1u);
  EXPECT_EQ(selects[0], Sel(10000, 10000, true));
  EXPECT_TRUE(in.Selected());

  // The start edge wins when both edges are within reach.
  view.SetSelection(true, 30000, 30200);
  QTest::mousePress(&view, Qt::LeftButton, {}, Col(301));
  EXPECT_EQ(view.CursorPos, 30000);
  QTest::mouseRelease(&view, Qt::LeftButton, {}, Col(301));
}

TEST_F(InteractionTest, PressInTheMarginActsOnTheWindowsLastFrame) {
  QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(663 + 20, 100));
  EXPECT_EQ(view.CursorPos, in.ViewEnd());
  // Other buttons only take the focus.
  QTest::mouseClick(&view, Qt::RightButton, {}, Col(100));
  EXPECT_EQ(view.CursorPos, in.ViewEnd());
}

TEST_F(InteractionTest, CursorKeysMoveByOneColumn) {
  struct {
    int64_t from;
    Qt::Key key;
    int64_t to;
  } cases[] = {
      {5000, Qt::Key_Right, 5100}, {5000, Qt::Key_Left, 4900}, {100, Qt::Key_Left, 0},
      {50, Qt::Key_Left, 0},       {N() - 1, Qt::Key_Right, N() - 1}, {N() - 30, Qt::Key_Right, N() - 1},
      {5000, Qt::Key_Home, 0},     {5000, Qt::Key_End, N() - 1},
  };
  for (const auto& c : cases) {
    view.SetCursorPos(c.from);
    QTest::keyClick(&view, c.key);
    EXPECT_EQ(view.CursorPos, c.to) << c.from << " key " << c.key;
  }
  EXPECT_TRUE(selects.empty());
  // A plain key hides a shown selection without reporting it.
  view.SetSelection(true, 1000, 2000);
  selects.clear();
  QTest::keyClick(&view, Qt::Key_Left);
  EXPECT_FALSE(in.Selected());
  EXPECT_EQ(in.SelStart(), 1000);
  EXPECT_TRUE(selects.empty());
}

TEST_F(InteractionTest, ShiftKeysSelectAndMoveTheCursorsEnd) {
  view.SetCursorPos(5000);
  QTest::keyPress(&view, Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(in.SelStart(), 5000);
  EXPECT_EQ(in.SelEnd(), 5100);
  ASSERT_EQ(selects.size(), 1u);
  EXPECT_EQ(selects[0], Sel(0, 0, false));  // the press-time seek
  // Releasing the arrow, then Shift, each end the gesture with the selection.
  QTest::keyRelease(&view, Qt::Key_Right, Qt::ShiftModifier);
  ASSERT_EQ(selects.size(), 3u);
  EXPECT_EQ(selects[1], Sel(5000, 5100, true));
  EXPECT_EQ(selects[2], Sel(5000, 5100, true));

  // Shift+Home from the selection's end: the end moves past the anchor.
  QTest::keyClick(&view, Qt::Key_Home, Qt::ShiftModifier);
  EXPECT_EQ(selects.back(), Sel(0, 5000, true));
  EXPECT_EQ(view.CursorPos, 0);
  // The cursor now stands on the start: Shift+Right moves the start.
  QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(selects.back(), Sel(100, 5000, true));
  QTest::keyClick(&view, Qt::Key_End, Qt::ShiftModifier);
  EXPECT_EQ(selects.back(), Sel(5000, N() - 1, true));
}

TEST_F(InteractionTest, KeysScrollANarrowWindowAlong) {
  in.SetWindow(10000, 19999);
  view.Repaint();
  view.SetCursorPos(19999);
  QTest::keyClick(&view, Qt::Key_Right);
  EXPECT_GT(view.CursorPos, 19999);
  EXPECT_EQ(in.ViewEnd(), view.CursorPos);
  EXPECT_EQ(in.ViewLength(), 10000);
  QTest::keyClick(&view, Qt::Key_Home);
  EXPECT_EQ(in.ViewStart(), 0);
  EXPECT_EQ(in.ViewEnd(), 9999);
}

TEST_F(InteractionTest, DraggingPastTheRightEdgeScrollsAndRepeats) {
  QScrollBar bar(Qt::Horizontal);
  bar.setRange(0, 1 << 30);
  view.ScrollBar = &bar;
  in.SetWindow(0, 29999);
  view.Repaint();
  const double spp = in.Spp();
  QTest::mousePress(&view, Qt::LeftButton, {}, Col(300));
  const int64_t anchor = view.CursorPos;
  QTest::mouseMove(&view, Col(663 + 40));
  const int64_t p = XToFrame(663 + 40, 0, spp);
  EXPECT_EQ(in.ViewEnd(), p);
  EXPECT_EQ(in.ViewStart(), p - 29999);
  EXPECT_EQ(bar.value(), in.ViewStart());
  EXPECT_TRUE(in.AutoScrolling());
  EXPECT_EQ(in.SelStart(), anchor);
  EXPECT_EQ(in.SelEnd(), p);
  // Held there, the pointer keeps the window scrolling on the timer.
  QCursor::setPos(view.mapToGlobal(Col(663 + 40)));
  const int64_t scrolledTo = in.ViewStart();
  for (int i = 0; i < 100 && in.ViewStart() == scrolledTo; ++i) QTest::qWait(20);
  EXPECT_GT(in.ViewStart(), scrolledTo);
  EXPECT_EQ(in.SelEnd(), in.ViewEnd());
  // A move inside the window stops the repetition.
  QTest::mouseMove(&view, Col(600));
  EXPECT_FALSE(in.AutoScrolling());
  QTest::mouseMove(&view, Col(-30));  // and past the left edge
  EXPECT_TRUE(in.AutoScrolling());
  QTest::mouseRelease(&view, Qt::LeftButton, {}, Col(-30));
  EXPECT_FALSE(in.AutoScrolling());
}

TEST_F(InteractionTest, NothingHappensWithoutAFile) {
  WaveView empty;
  empty.show();  // lays out and reports the cursor at 0 once
  int events = 0;
  empty.OnCursor = [&](WaveView*, int64_t, int64_t) { ++events; };
  empty.OnSelect = [&](WaveView*, int64_t, int64_t, int64_t, int64_t, bool) { ++events; };
  QTest::mouseClick(&empty, Qt::LeftButton, {}, QPoint(100, 100));
  QTest::keyClick(&empty, Qt::Key_Right, Qt::ShiftModifier);
  QTest::mouseDClick(&empty, Qt::LeftButton, {}, QPoint(100, 100));
  QTest::mouseRelease(&empty, Qt::LeftButton, {}, QPoint(100, 100));
  EXPECT_EQ(events, 0);
  EXPECT_EQ(empty.CursorPos, 0);
}

TEST_F(InteractionTest, PlayReportsMoveTheCursorAndReturnItAtTheStop) {
  std::vector<bool> status;
  view.OnPlayStatus = [&](bool a) { status.push_back(a); };
  view.SetCursorPos(20000);
  in.PlayStart() = 20000;
  const int64_t computedBefore = in.Cache().CachedStart;
  view.PlayStatus(true);
  view.PlayPosition(0);
  view.PlayPosition(4410);
  EXPECT_EQ(view.CursorPos, 24410);
  EXPECT_EQ(in.CursorMs(), FramesToMs(24410, 44100));
  EXPECT_EQ(in.Cache().CachedStart, computedBefore);  // cursor-only: no redraw
  EXPECT_EQ(in.ViewStart(), 0);
  view.PlayStatus(false);
  view.PlayPosition(0);
  EXPECT_EQ(view.CursorPos, 20000);
  EXPECT_EQ(cursors.back(), 20000);
  EXPECT_EQ(status, (std::vector<bool>{true, false}));
  EXPECT_FALSE(in.ResumePlay());
}

TEST_F(InteractionTest, PlayReportsScrollANarrowWindow) {
  in.SetWindow(0, 9999);
  view.Repaint();
  in.PlayStart() = 30000;  // outside the window: the first report centres it
  view.PlayPosition(0);
  EXPECT_EQ(in.ViewStart(), 25000);
  EXPECT_EQ(in.ViewEnd(), 34999);
  EXPECT_EQ(view.CursorPos, 30000);
  // Past the middle the window follows the play position.
  view.PlayPosition(3000);
  EXPECT_EQ(view.CursorPos, 33000);
  EXPECT_EQ(in.ViewStart(), 28000);
  // Near the end of the file the window stays at the end.
  view.PlayPosition(N() - 1 - 30000);
  EXPECT_EQ(in.ViewEnd(), N() - 1);
  EXPECT_EQ(in.ViewLength(), 10000);
}

// The view asks for playback and follows the player's status; here the
// player is stood in for by its reports, in the order the real one makes
// them (a new range first reports the old playback stopped).
TEST_F(InteractionTest, GesturesDuringPlaybackAskForPlaybackAgain) {
  std::vector<std::pair<int64_t, int64_t>> ranges;
  int stops = 0, pauses = 0;
  view.OnPlayRange = [&](int64_t start, int64_t count) {
    ranges.emplace_back(start, count);
    view.PlayStatus(false);
    view.PlayStatus(true);
  };
  view.OnStop = [&] {
    ++stops;
    view.PlayStatus(false);
  };
  view.OnPauseResume = [&] { ++pauses; };

  // Nothing plays: PAUSE and STOP ask for nothing, PLAY asks from the cursor.
  view.SetCursorPos(20000);
  view.PausePlayback();
  view.StopPlayback();
  EXPECT_EQ(stops + pauses, 0);
  view.StartPlayback();
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0], std::make_pair(int64_t(20000), N() - 20000));
  EXPECT_TRUE(view.Playing());
  view.PausePlayback();
  EXPECT_EQ(pauses, 1);

  // A click while playing plays on from the click.
  QTest::mouseClick(&view, Qt::LeftButton, {}, Col(300));
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[1], std::make_pair(int64_t(30000), N() - 30000));
  EXPECT_EQ(stops, 0);

  // Dragging out a selection stops playback; the release plays the selection.
  QTest::mousePress(&view, Qt::LeftButton, {}, Col(100));
  ASSERT_EQ(ranges.size(), 3u);
  QTest::mouseMove(&view, Col(150));
  EXPECT_EQ(stops, 0);  // the first move only opens the selection
  QTest::mouseMove(&view, Col(250));
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(view.Playing());
  QTest::mouseRelease(&view, Qt::LeftButton, {}, Col(250));
  ASSERT_EQ(ranges.size(), 4u);
  EXPECT_EQ(ranges[3], std::make_pair(int64_t(10000), int64_t(15000)));
  EXPECT_TRUE(view.Playing());

  // STOP while playing asks once and clears the start of playback.
  view.StopPlayback();
  EXPECT_EQ(stops, 2);
  EXPECT_EQ(in.PlayStart(), 0);
  EXPECT_TRUE(messages.texts().isEmpty());
}

}  // namespace
