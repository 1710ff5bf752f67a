// The rendered view: lanes, zero lines, separator, ruler, scale, cursor and
// selection tint, read back from the widget's own picture.
#include <QCoreApplication>
#include <QImage>
#include <QResizeEvent>
#include <QScrollBar>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "view_fixture.h"
#include "waveview/viewmath.h"

namespace corvella {}
using namespace corvella;

using namespace waveviewtest;

namespace {

bool Near(const QColor& a, const QColor& b, int tol) {
  return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
         std::abs(a.blue() - b.blue()) <= tol;
}

QColor Tinted(const QColor& under, const QColor& tint) {
  auto mix = [](int d, int s) { return d + (s - d) * kTintOpacity / 255; };
  return QColor(mix(under.red(), tint.red()), mix(under.green(), tint.green()), mix(under.blue(), tint.blue()));
}

int CountColour(const QImage& img, const QColor& c) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) n += QColor(img.pixel(x, y)) == c;
  return n;
}

class ViewTest : public ::testing::Test {
 protected:
  QImage Picture() { return view.grab().toImage().convertToFormat(QImage::Format_RGB32); }
  QColor At(const QImage& img, int x, int y) { return QColor(img.pixel(x, y)); }
  fixtures::TMessageObserver messages;  // no box may wait for a click
  WaveView view;
  WaveViewInspector in{view};
};

TEST_F(ViewTest, EmptyViewResetsTheCursorAndDrawsOneLane) {
  std::vector<std::pair<int64_t, int64_t>> cursors;
  view.OnCursor = [&](WaveView* sender, int64_t p, int64_t ms) {
    EXPECT_EQ(sender, &view);
    cursors.push_back({p, ms});
  };
  view.Repaint();
  ASSERT_EQ(cursors.size(), 1u);
  EXPECT_EQ(cursors[0], std::make_pair(int64_t(0), int64_t(0)));
  EXPECT_EQ(in.ViewLength(), 0);
  EXPECT_EQ(in.ViewEnd(), -1);
  const QImage img = Picture();
  const ViewPalette& pal = in.Palette();
  // One lane with its zero line in the middle and the empty grid.
  EXPECT_EQ(At(img, 5, in.LaneCentre()[0]), pal.ZeroLineColour);
  EXPECT_EQ(in.LaneCentre()[0], std::lrint(in.WaveHeight() / 2.0) + view.RulerHeight);
  EXPECT_EQ(At(img, 0, view.RulerHeight + 5), pal.GridColour);
  EXPECT_EQ(CountColour(img, pal.CursorColour), 0);
}

TEST_F(ViewTest, StereoViewLanesZeroLinesSeparatorAndCursor) {
  // Channel 0 holds +0.5 and channel 1 −0.5, so each lane's wave is a line
  // apart from its zero line.
  auto f = OpenSignal(Constant(200000, {0.5f, -0.5f}));
  view.Reader = f->reader.get();
  view.Repaint();
  const ViewPalette& pal = in.Palette();
  const QImage img = Picture();
  const int R = view.RulerHeight, W = in.WaveWidth(), H = view.height();
  const double half = in.LaneHalfHeight();
  ASSERT_DOUBLE_EQ(half, (H - R) / 4.0);
  const int c0 = in.LaneCentre()[0], c1 = in.LaneCentre()[1];
  EXPECT_EQ(c0, std::lrint(half) + R);
  EXPECT_EQ(c1, std::lrint(3 * half) + R);
  const int sep = std::lrint(2 * half) + R;
  const int amp = std::lrint(0.5 * 0.9 * half);

  const int x = W / 2 + 3;
  EXPECT_EQ(At(img, x, c0), pal.ZeroLineColour);
  EXPECT_EQ(At(img, x, c1), pal.ZeroLineColour);
  EXPECT_EQ(At(img, x, sep), pal.SeparatorColour);
  EXPECT_EQ(At(img, x, c0 - amp), pal.WaveActive);
  EXPECT_EQ(At(img, x, c1 + amp), pal.WaveActive);
  // Lane gradients: near LaneTop under the ruler, near LaneBottom at the lane's foot.
  EXPECT_TRUE(Near(At(img, 1, R + 2), pal.LaneTop, 6));
  EXPECT_TRUE(Near(At(img, 1, sep - 2), pal.LaneBottom, 6));
  EXPECT_TRUE(Near(At(img, 1, sep + 2), pal.LaneTop, 6));
  // Ruler strip and margin in the face colour, with ticks and labels in ink.
  EXPECT_EQ(At(img, W + 2, 3), pal.RulerFace);
  EXPECT_EQ(At(img, W + 30, sep + 20), pal.RulerFace);
  EXPECT_EQ(At(img, 0, R - 2), pal.Ink);  // the major tick at frame 0
  EXPECT_EQ(At(img, W, c0 + 5), pal.Ink);  // the margin's border
  int ink = 0;
  for (int yy = 0; yy < R; ++yy)
    for (int xx = 0; xx < W; ++xx) ink += At(img, xx, yy) == pal.Ink;
  EXPECT_GT(ink, 30);
  // Amplitude labels beside both lanes.
  for (int lane : {c0, c1}) {
    int labelInk = 0;
    for (int yy = lane - in.AmplitudePixels(); yy < lane + in.AmplitudePixels(); ++yy)
      for (int xx = W + 4; xx < view.width(); ++xx) labelInk += At(img, xx, yy) != pal.RulerFace;
    EXPECT_GT(labelInk, 20);
  }

  // The cursor on frame 0 (= ViewStart) is not drawn.
  EXPECT_EQ(view.CursorPos, 0);
  EXPECT_EQ(CountColour(img, pal.CursorColour), 0);
  view.SetCursorPos(100000);
  const QImage withCursor = Picture();
  const int cx = FrameToX(100000, 0, in.Spp());
  EXPECT_EQ(At(withCursor, cx, (R + H) / 2), pal.CursorColour);
  EXPECT_EQ(At(withCursor, cx - 3, R), pal.CursorColour);
  EXPECT_EQ(At(withCursor, cx + 3, H - 1), pal.CursorColour);
  // Moving it again erases the old one.
  view.SetCursorPos(150000);
  const QImage moved = Picture();
  EXPECT_EQ(At(moved, cx, (R + H) / 2), At(img, cx, (R + H) / 2));
  EXPECT_EQ(At(moved, FrameToX(150000, 0, in.Spp()), (R + H) / 2), pal.CursorColour);
  // The last frame of the window is not drawn either.
  view.SetCursorPos(199999);
  EXPECT_EQ(CountColour(Picture(), pal.CursorColour), 0);
}

TEST_F(ViewTest, WholeWindowSelectionIsTintedFromZeroToWaveWidth) {
  auto f = OpenSignal(Constant(200000, {0.5f, -0.5f}));
  view.Reader = f->reader.get();
  view.Repaint();
  const QImage plain = Picture();
  std::vector<std::tuple<int64_t, int64_t, int64_t, int64_t, bool>> selects;
  view.OnSelect = [&](WaveView*, int64_t s, int64_t e, int64_t sm, int64_t em, bool sel) {
    selects.emplace_back(s, e, sm, em, sel);
  };
  view.SetSelection(true, 0, 199999);
  ASSERT_EQ(selects.size(), 1u);
  EXPECT_EQ(selects[0], std::make_tuple(int64_t(0), int64_t(199999), int64_t(0), FramesToMs(199999, 44100), true));
  const QImage img = Picture();
  const ViewPalette& pal = in.Palette();
  const int W = in.WaveWidth(), R = view.RulerHeight;
  for (int y : {R + 3, in.LaneCentre()[0] + 10, view.height() - 2}) {
    EXPECT_TRUE(Near(At(img, 0, y), Tinted(At(plain, 0, y), pal.SelectionTint), 2)) << y;
    EXPECT_TRUE(Near(At(img, W - 1, y), Tinted(At(plain, W - 1, y), pal.SelectionTint), 2)) << y;
    EXPECT_EQ(At(img, W, y), At(plain, W, y));  // margin border untouched
  }
  EXPECT_EQ(At(img, 10, 5), At(plain, 10, 5));  // ruler untouched
  // The cursor went to the selection's end, the window's last frame: not drawn.
  EXPECT_EQ(view.CursorPos, 199999);
  EXPECT_EQ(CountColour(img, pal.CursorColour), 0);

  // A selection wholly outside the window is not tinted.
  in.SetWindow(0, 99999);
  view.Repaint();
  view.SetSelection(true, 150000, 160000);
  const QImage outside = Picture();
  for (int x : {0, W / 2, W - 1}) EXPECT_EQ(At(outside, x, R + 3), At(in.Backend().BackLayer, x, R + 3));
}

TEST_F(ViewTest, MonoFileHasOneLaneFillingTheWaveArea) {
  auto f = OpenSignal(Constant(50000, {0.25f}));
  view.Reader = f->reader.get();
  view.Repaint();
  ASSERT_EQ(in.LaneCentre().size(), 1u);
  EXPECT_DOUBLE_EQ(in.LaneHalfHeight(), in.WaveHeight() / 2.0);
  const QImage img = Picture();
  const ViewPalette& pal = in.Palette();
  EXPECT_EQ(At(img, in.WaveWidth() / 2 + 1, in.LaneCentre()[0] - std::lrint(0.25 * 0.9 * in.LaneHalfHeight())),
            pal.WaveActive);
}

TEST_F(ViewTest, TooLittleRoomLeavesOnlyTheZeroLineLabel) {
  auto f = OpenSignal(Constant(50000, {0.5f, -0.5f}));
  view.Reader = f->reader.get();
  view.resize(400, view.RulerHeight + 40);  // two lanes of 20 pixels
  view.Repaint();
  const QImage img = Picture();
  const ViewPalette& pal = in.Palette();
  const int hh = in.Backend().TextHeight("0") / 2;
  ASSERT_LE(in.AmplitudePixels(), 4 * hh);
  // No amplitude grid line anywhere in the lanes: only zero lines, separator, wave.
  for (int y = view.RulerHeight + 1; y < view.height(); ++y) {
    const QColor c = At(img, 3, y);
    EXPECT_TRUE(c != pal.GridColour || y == view.RulerHeight + 1) << y;
  }
  EXPECT_EQ(At(img, 3, in.LaneCentre()[0]), pal.ZeroLineColour);
  EXPECT_EQ(At(img, 3, in.LaneCentre()[1]), pal.ZeroLineColour);
}

TEST_F(ViewTest, ShowWholeFilePublishesTheWindowToTheScrollBar) {
  auto f = OpenSignal(Constant(100000, {0.1f, 0.1f}), false);
  QScrollBar bar(Qt::Horizontal);
  bar.setRange(0, 100);
  bar.setValue(40);
  int notified = 0;
  QObject::connect(&bar, &QScrollBar::valueChanged, [&] { ++notified; });
  view.ScrollBar = &bar;
  view.Reader = f->reader.get();
  in.SetWindow(20000, 29999);
  view.ShowWholeFile();
  EXPECT_EQ(in.ViewStart(), 0);
  EXPECT_EQ(in.ViewEnd(), 99999);
  EXPECT_EQ(bar.value(), 0);
  EXPECT_EQ(notified, 0);  // the view's own moves are not reported
  EXPECT_EQ(bar.pageStep(), 100000);
  EXPECT_EQ(bar.singleStep(), int(2 * 100000 / in.WaveWidth()));
  view.resize(500, 200);
  QResizeEvent ev(QSize(500, 200), QSize(698, 250));
  QCoreApplication::sendEvent(&view, &ev);
  EXPECT_EQ(in.WaveWidth(), 500 - view.MarginWidth);
  EXPECT_EQ(view.grab().size(), QSize(500, 200));
}

}  // namespace
