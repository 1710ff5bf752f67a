// Zoom and scroll on the real widget: Ctrl + wheel around the pointer, + and -
// around the cursor, Z, 0 and a double click on the ruler, the wheel and the
// scroll bar, clicks and keys in a zoomed window, the window following
// playback, the limits, and the zoom keys reaching the view from its window.
#include <QApplication>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <cmath>

#include "view_fixture.h"
#include "waveview/viewmath.h"

namespace corvella {}
using namespace corvella;

using namespace waveviewtest;

namespace {

constexpr int kWidth = 663;

class ZoomTest : public ::testing::Test {
 protected:
  // 663 × 100 + 1 frames over a 663-column wave area: 100 frames per column
  // with the whole file shown. The view and its scroll bar sit in one window.
  void SetUp() override {
    file = OpenSignal(Envelope(kWidth * 100 + 1, 2), true);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    view = new WaveView;
    bar = new QScrollBar(Qt::Horizontal);
    bar->hide();
    button = new QPushButton(QStringLiteral("other"));
    layout->addWidget(view);
    layout->addWidget(bar);
    layout->addWidget(button);
    view->setFixedSize(kWidth + view->MarginWidth, 250);
    view->Reader = file->reader.get();
    view->ScrollBar = bar;
    window.show();
    view->Repaint();
    ASSERT_EQ(in().WaveWidth(), kWidth);
    ASSERT_DOUBLE_EQ(in().Spp(), 100.0);
  }
  WaveViewInspector in() { return WaveViewInspector(*view); }
  int64_t N() const { return file->signal.frames(); }
  ViewRange Range() const { return view->VisibleRange(); }
  double Spp() const { return SamplesPerPixelFor(Range().Count, kWidth); }
  // The frame a click at column x lands on.
  int64_t FrameAt(int x) const { return XToFrame(x, Range().Start, Spp()); }
  void Wheel(int x, int delta, Qt::KeyboardModifiers mods = Qt::NoModifier, bool horizontal = false) {
    const QPointF pos(x, 120);
    QWheelEvent e(pos, view->mapToGlobal(pos), QPoint(), horizontal ? QPoint(delta, 0) : QPoint(0, delta),
                  Qt::NoButton, mods, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view, &e);
  }
  bool Touches(const ViewRange& r) const { return r.Start == 0 || r.Start + r.Count == N(); }

  std::unique_ptr<TOpenFile> file;
  fixtures::TMessageObserver messages;
  QWidget window;
  WaveView* view = nullptr;
  QScrollBar* bar = nullptr;
  QPushButton* button = nullptr;
};

TEST_F(ZoomTest, CtrlWheelKeepsTheFrameUnderThePointer) {
  // Gestures in turn, each from where the last one left the window.
  const struct {
    int x;
    int delta;  // 120 per notch, away from the user zooms in
  } steps[] = {
      {100, 240}, {331, 240}, {600, 120}, {0, 480},  {662, 360}, {400, -120},
      {50, -480}, {650, -240}, {331, 60}, {200, -1200},
  };
  for (const auto& s : steps) {
    const ViewRange before = Range();
    const int64_t anchor = FrameAt(s.x);
    Wheel(s.x, s.delta, Qt::ControlModifier);
    const ViewRange after = Range();
    const int64_t wanted = std::llrint(double(before.Count) / std::pow(2.0, s.delta / 240.0));
    EXPECT_EQ(after.Count, std::clamp<int64_t>(wanted, kMinVisibleFrames, N())) << s.x << " " << s.delta;
    if (!Touches(after)) {
      EXPECT_EQ(FrameAt(s.x), anchor) << s.x << " " << s.delta;
    } else {
      EXPECT_LE(after.Start, anchor);
      EXPECT_GE(after.Start + after.Count, anchor);
    }
    EXPECT_EQ(in().ViewEnd(), after.Start + after.Count - 1);
  }
  // The pointer over the amplitude scale counts as the last column.
  view->SetVisibleRange(20000, 10001);
  Wheel(kWidth + 20, 240, Qt::ControlModifier);
  EXPECT_EQ(Range().Start + Range().Count - 1, 30000);
}

TEST_F(ZoomTest, PlusAndMinusZoomAroundTheCursor) {
  const struct {
    ViewRange window;
    int64_t cursor;
    Qt::Key key;
    int64_t count;
  } cases[] = {
      {{0, N()}, 25000, Qt::Key_Plus, 33150},         // 66301 / 2, halves to even
      {{10000, 20001}, 15000, Qt::Key_Plus, 10000},  // 20001 / 2 = 10000.5 → 10000
      {{10000, 20001}, 15000, Qt::Key_Minus, 40002},
      {{10000, 20001}, 50000, Qt::Key_Plus, 10000},  // cursor outside: brought to the middle
      {{40000, 2001}, 100, Qt::Key_Minus, 4002},
  };
  for (const auto& c : cases) {
    view->SetVisibleRange(c.window.Start, c.window.Count);
    view->SetCursorPos(c.cursor);
    const bool inView = c.window.Start <= c.cursor && c.cursor < c.window.Start + c.window.Count;
    const int column = inView ? view->FrameToX(c.cursor) : kWidth / 2;
    view->setFocus();
    QTest::keyClick(view, c.key);
    EXPECT_EQ(Range().Count, c.count) << c.cursor;
    EXPECT_EQ(view->CursorPos, c.cursor);
    if (!Touches(Range())) {
      // The cursor keeps its column (or comes to the middle), within the rounding of a column.
      EXPECT_NEAR(view->FrameToX(c.cursor), column, 1) << c.cursor;
    } else {
      EXPECT_GE(view->FrameToX(c.cursor), 0);
      EXPECT_LE(view->FrameToX(c.cursor), kWidth);
    }
  }
  // + typed with Shift (as on many layouts) and from the keypad zoom too;
  // with Ctrl it is not the view's key.
  view->ShowWholeFile();
  QTest::keyClick(view, Qt::Key_Plus, Qt::ShiftModifier);
  EXPECT_EQ(Range().Count, 33150);
  QTest::keyClick(view, Qt::Key_Minus, Qt::KeypadModifier);
  EXPECT_EQ(Range().Count, 2 * 33150);
  QTest::keyClick(view, Qt::Key_Plus, Qt::ControlModifier);
  EXPECT_EQ(Range().Count, 2 * 33150);
}

TEST_F(ZoomTest, ZShowsTheSelectionAndZeroOrARulerDoubleClickTheWholeFile) {
  view->setFocus();
  QTest::keyClick(view, Qt::Key_Z);  // no selection: nothing to show
  EXPECT_EQ(Range(), (ViewRange{0, N()}));
  view->SetSelection(true, 12345, 23456);
  QTest::keyClick(view, Qt::Key_Z);
  EXPECT_EQ(Range(), (ViewRange{12345, 23456 - 12345 + 1}));
  EXPECT_EQ(in().ViewEnd(), 23456);
  // The selection's ends lie on the window's edges.
  EXPECT_EQ(view->FrameToX(12345), 0);
  EXPECT_EQ(view->FrameToX(23456), kWidth);
  QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);  // not the view's key
  QTest::keyClick(view, Qt::Key_0);
  EXPECT_EQ(Range(), (ViewRange{0, N()}));
  EXPECT_TRUE(in().Selected());

  // A double click on the ruler shows the whole file and selects nothing; below
  // the ruler it still selects the whole file.
  view->SetSelection(false, 0, 0);
  view->SetVisibleRange(30000, 5000);
  const QPoint ruler(200, view->RulerHeight / 2);
  QTest::mousePress(view, Qt::LeftButton, {}, ruler);
  QTest::mouseRelease(view, Qt::LeftButton, {}, ruler);
  QTest::mouseDClick(view, Qt::LeftButton, {}, ruler);
  QTest::mouseRelease(view, Qt::LeftButton, {}, ruler);
  EXPECT_EQ(Range(), (ViewRange{0, N()}));
  EXPECT_FALSE(in().Selected());

  // With a selection, the double click keeps it and the cursor where they
  // were (a loop keeps playing the selection); a single click on the ruler
  // moves the cursor once no second click came, and a drag from it selects.
  view->SetSelection(true, 12345, 23456);
  view->SetCursorPos(15000);
  view->SetVisibleRange(30000, 5000);
  QTest::mousePress(view, Qt::LeftButton, {}, ruler);
  QTest::mouseRelease(view, Qt::LeftButton, {}, ruler);
  QTest::mouseDClick(view, Qt::LeftButton, {}, ruler);
  QTest::mouseRelease(view, Qt::LeftButton, {}, ruler);
  EXPECT_EQ(Range(), (ViewRange{0, N()}));
  QTest::qWait(QApplication::doubleClickInterval() + 100);
  EXPECT_TRUE(in().Selected());
  EXPECT_EQ(in().SelStart(), 12345);
  EXPECT_EQ(in().SelEnd(), 23456);
  EXPECT_EQ(view->CursorPos, 15000);

  const int64_t clickFrame = FrameAt(200);
  ASSERT_NE(clickFrame, 15000);
  QTest::mouseClick(view, Qt::LeftButton, {}, ruler);
  EXPECT_EQ(view->CursorPos, 15000);  // not yet: a second click may follow
  ASSERT_TRUE(fixtures::PumpUntil(5000, [&] { return view->CursorPos == clickFrame; }));
  EXPECT_FALSE(in().Selected());

  QTest::mousePress(view, Qt::LeftButton, {}, QPoint(100, view->RulerHeight / 2));
  QMouseEvent drag(QEvent::MouseMove, QPointF(300, 100), view->mapToGlobal(QPointF(300, 100)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(view, &drag);
  QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(300, 100));
  EXPECT_TRUE(in().Selected());
  EXPECT_EQ(in().SelStart(), FrameAt(100));
  EXPECT_EQ(in().SelEnd(), FrameAt(300));
}

TEST_F(ZoomTest, TheWheelScrollsATenthOfTheWindowPerNotchWithinTheFile) {
  const struct {
    ViewRange window;
    int delta;
    bool horizontal;
    int64_t start;
  } cases[] = {
      {{20000, 10000}, -120, false, 21000},  // towards the user: later
      {{20000, 10000}, 120, false, 19000},
      {{20000, 10000}, -360, false, 23000},
      {{20000, 10000}, -120, true, 21000},   // a sideways wheel alike
      {{500, 10000}, 120, false, 0},          // not before the start
      {{N() - 10500, 10000}, -120, false, N() - 10000},  // nor past the end
      {{0, N()}, -120, false, 0},             // the whole file does not move
  };
  for (const auto& c : cases) {
    view->SetVisibleRange(c.window.Start, c.window.Count);
    Wheel(300, c.delta, Qt::NoModifier, c.horizontal);
    EXPECT_EQ(Range(), (ViewRange{c.start, c.window.Count})) << c.window.Start << " " << c.delta;
  }
  // A fine wheel's small steps add up.
  view->SetVisibleRange(20000, 10000);
  for (int i = 0; i < 8; ++i) Wheel(300, -15);
  EXPECT_EQ(Range().Start, 21000);
}

TEST_F(ZoomTest, TheScrollBarShowsWhileZoomedAndMovesTheWindow) {
  EXPECT_FALSE(bar->isVisibleTo(&window));
  QSignalSpy changes(view, &WaveView::VisibleRangeChanged);
  view->SetVisibleRange(10000, 20000);
  EXPECT_TRUE(bar->isVisibleTo(&window));
  EXPECT_EQ(bar->minimum(), 0);
  EXPECT_EQ(bar->maximum(), N() - 20000);
  EXPECT_EQ(bar->pageStep(), 20000);
  EXPECT_EQ(bar->value(), 10000);
  ASSERT_EQ(changes.count(), 1);
  EXPECT_EQ(changes[0][0].toLongLong(), 10000);
  EXPECT_EQ(changes[0][1].toLongLong(), 20000);

  // The user's moves of the bar move the window.
  bar->setValue(30000);
  EXPECT_EQ(Range(), (ViewRange{30000, 20000}));
  bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(Range(), (ViewRange{N() - 20000, 20000}));
  EXPECT_EQ(in().ViewEnd(), N() - 1);
  bar->triggerAction(QAbstractSlider::SliderToMinimum);
  EXPECT_EQ(Range().Start, 0);
  // The view's own moves set the bar.
  Wheel(300, -120);
  EXPECT_EQ(bar->value(), 2000);
  EXPECT_EQ(changes.count(), 5);

  // The whole file hides it again.
  QTest::keyClick(view, Qt::Key_0);
  EXPECT_FALSE(bar->isVisibleTo(&window));
  EXPECT_EQ(changes.count(), 6);
  view->Repaint();  // an unmoved window is not announced again
  EXPECT_EQ(changes.count(), 6);
}

TEST_F(ZoomTest, ClicksAndKeysMapThroughTheZoomedWindow) {
  const struct {
    ViewRange window;
    int x;
  } cases[] = {
      {{30000, 6631}, 0}, {{30000, 6631}, 331}, {{30000, 6631}, 662},  // 10 frames per column
      {{12345, 664}, 100}, {{12345, 664}, 500},                       // 1 frame per column
      {{40000, 67}, 10},  {{40000, 67}, 333},  {{40000, 67}, 660},   // 10 columns per frame
  };
  for (const auto& c : cases) {
    view->SetVisibleRange(c.window.Start, c.window.Count);
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(c.x, 120));
    const int64_t p = c.window.Start + std::llrint(c.x * Spp());
    EXPECT_EQ(view->CursorPos, p) << c.window.Count << " " << c.x;
    EXPECT_GE(view->CursorPos, c.window.Start);
    EXPECT_LT(view->CursorPos, c.window.Start + c.window.Count);
    // The right arrow moves by one column, at least one frame.
    QTest::keyClick(view, Qt::Key_Right);
    EXPECT_EQ(view->CursorPos, p + std::max<int64_t>(1, std::llrint(Spp()))) << c.window.Count;
  }
  // A drag selects between the frames under the press and the release, and
  // Shift extends it by a column.
  view->SetVisibleRange(30000, 6631);
  QTest::mousePress(view, Qt::LeftButton, {}, QPoint(100, 120));
  QTest::mouseMove(view, QPoint(200, 120));
  QTest::mouseMove(view, QPoint(300, 120));
  QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(300, 120));
  EXPECT_TRUE(in().Selected());
  EXPECT_EQ(in().SelStart(), 31000);
  EXPECT_EQ(in().SelEnd(), 33000);
  QTest::keyClick(view, Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(in().SelEnd(), 33010);
  EXPECT_EQ(Range().Start, 30000);
}

TEST_F(ZoomTest, PlaybackKeepsTheCursorInTheZoomedWindow) {
  view->SetVisibleRange(20000, 10001);  // about 15 frames per column
  view->SetCursorPos(21000);
  in().PlayStart() = 21000;
  view->PlayStatus(true);
  // Before the middle, the cursor moves over a still window.
  view->PlayPosition(2000);
  EXPECT_EQ(Range().Start, 20000);
  EXPECT_EQ(view->CursorPos, 23000);
  // From the middle on, the window moves and the cursor stays in its middle.
  for (int64_t pos : {4000, 4500, 9000, 20000}) {
    view->PlayPosition(pos);
    EXPECT_EQ(view->CursorPos, 21000 + pos);
    EXPECT_EQ(view->CursorPos - Range().Start, 5000) << pos;  // 10001 / 2, halves to even
    EXPECT_EQ(bar->value(), Range().Start);
  }
  // A play position outside the window (the user scrolled away, or playback
  // jumped back) brings the window to it.
  view->SetVisibleRange(0, 10001);
  view->PlayPosition(21000);
  EXPECT_EQ(view->CursorPos, 42000);
  EXPECT_LE(Range().Start, 42000);
  EXPECT_GE(Range().Start + Range().Count - 1, 42000);
  view->PlayPosition(-15000);
  EXPECT_EQ(view->CursorPos, 6000);
  EXPECT_LE(Range().Start, 6000);
  EXPECT_GE(Range().Start + Range().Count - 1, 6000);
  // At the end of the file the window stays at the end.
  view->PlayPosition(N() - 1 - 21000);
  EXPECT_EQ(in().ViewEnd(), N() - 1);
  EXPECT_EQ(Range().Count, 10001);
  view->PlayStatus(false);
}

TEST_F(ZoomTest, ZoomStopsAtSingleFramesAndAtTheWholeFile) {
  view->SetCursorPos(33333);
  view->setFocus();
  for (int i = 0; i < 20; ++i) QTest::keyClick(view, Qt::Key_Plus);
  EXPECT_EQ(Range().Count, kMinVisibleFrames);
  EXPECT_LE(Range().Start, 33333);
  EXPECT_GT(Range().Start + Range().Count, 33333);
  // Each frame is its own point, at its own column, with its own value.
  const ColumnCache& cache = in().Cache();
  ASSERT_EQ(cache.Columns[0].size(), size_t(kMinVisibleFrames));
  for (int64_t i = 0; i < kMinVisibleFrames; ++i) {
    EXPECT_FLOAT_EQ(cache.Columns[0][size_t(i)].y, file->Sample(Range().Start + i, 0));
    EXPECT_FLOAT_EQ(cache.Columns[1][size_t(i)].y, file->Sample(Range().Start + i, 1));
    EXPECT_EQ(cache.Columns[0][size_t(i)].x, view->FrameToX(Range().Start + i));
  }
  EXPECT_EQ(cache.Columns[0].back().x, kWidth);
  // The samples are joined by lines and each carries a dot (a 5 x 5 square
  // of the wave's colour); midway between two samples only the line is drawn.
  const QImage& back = in().Backend().BackLayer;
  const QColor wave = in().Palette().WaveActive;
  for (int lane = 0; lane < 2; ++lane) {
    const QPoint dot = in().Polylines()[size_t(lane)][4];
    for (int dx = -2; dx <= 2; ++dx)
      for (int dy = -2; dy <= 2; ++dy)
        EXPECT_EQ(back.pixelColor(dot.x() + dx, dot.y() + dy), wave) << lane << " " << dx << " " << dy;
    const QPoint next = in().Polylines()[size_t(lane)][5];
    const int midX = (dot.x() + next.x()) / 2;
    int waveRows = 0;
    const int centre = in().LaneCentre()[size_t(lane)], half = int(in().LaneHalfHeight());
    for (int y = centre - half + 1; y < centre + half - 1; ++y) waveRows += back.pixelColor(midX, y) == wave;
    EXPECT_GE(waveRows, 1) << lane;  // the joining line
    EXPECT_LE(waveRows, 2 + std::abs(next.y() - dot.y()) / 20) << lane;  // no dot there
  }
  Wheel(300, 1200, Qt::ControlModifier);
  EXPECT_EQ(Range().Count, kMinVisibleFrames);

  for (int i = 0; i < 20; ++i) QTest::keyClick(view, Qt::Key_Minus);
  EXPECT_EQ(Range(), (ViewRange{0, N()}));

  // Asked ranges are pulled into the file.
  const struct {
    int64_t start, count;
    ViewRange shown;
  } cases[] = {
      {-500, 1000, {0, 1000}},
      {N() - 10, 1000, {N() - 1000, 1000}},
      {100, 3, {100, kMinVisibleFrames}},
      {100, 10 * N(), {0, N()}},
  };
  for (const auto& c : cases) {
    view->SetVisibleRange(c.start, c.count);
    EXPECT_EQ(Range(), c.shown) << c.start << " " << c.count;
    EXPECT_EQ(in().ViewEnd(), c.shown.Start + c.shown.Count - 1);
  }
}

TEST_F(ZoomTest, ZoomKeysReachTheViewFromItsWindow) {
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  button->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), button);
  view->SetCursorPos(40000);
  QTest::keyClick(button, Qt::Key_Plus);
  EXPECT_EQ(Range().Count, 33150);
  view->SetSelection(true, 1000, 5000);
  QTest::keyClick(button, Qt::Key_Z);
  EXPECT_EQ(Range(), (ViewRange{1000, 4001}));
  QTest::keyClick(button, Qt::Key_Minus);
  EXPECT_EQ(Range().Count, 8002);
  QTest::keyClick(button, Qt::Key_0);
  EXPECT_EQ(Range(), (ViewRange{0, N()}));
  EXPECT_EQ(QApplication::focusWidget(), button);
}

// Scrolled, the first tick of the ruler often lies before the window; its
// label must not be drawn at the left edge over the next one.
TEST_F(ZoomTest, NoRulerLabelLeftOfTheFirstVisibleTick) {
  const ViewPalette& pal = in().Palette();
  const int R = view->RulerHeight, T = view->TickHeight;
  int longGaps = 0;
  for (int64_t start = 3000; start < 40000; start += 2777) {
    view->SetVisibleRange(start, 6631);
    const QImage img = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int half = in().Backend().TextWidth(QStringLiteral("00:00:00.000")) / 2;
    // Only major ticks reach this row.
    int x0 = -1;
    for (int x = 0; x < kWidth && x0 < 0; ++x)
      if (QColor(img.pixel(x, R - T + 1)) != pal.RulerFace) x0 = x;
    ASSERT_GE(x0, 0) << start;
    if (x0 - half <= 2) continue;
    ++longGaps;
    for (int y = 1; y < R - T; ++y)
      for (int x = 0; x < x0 - half - 1; ++x)
        ASSERT_EQ(QColor(img.pixel(x, y)), pal.RulerFace) << start << " " << x << "," << y;
  }
  EXPECT_GT(longGaps, 3);
}

TEST_F(ZoomTest, NoFileNoZoom) {
  WaveView empty;
  empty.show();
  QSignalSpy changes(&empty, &WaveView::VisibleRangeChanged);
  empty.SetVisibleRange(0, 1000);
  QTest::keyClick(&empty, Qt::Key_Plus);
  const QPointF pos(100, 100);
  QWheelEvent e(pos, empty.mapToGlobal(pos), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::ControlModifier,
                Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&empty, &e);
  EXPECT_EQ(empty.VisibleRange(), ViewRange{});
  EXPECT_EQ(changes.count(), 0);
}

}  // namespace
