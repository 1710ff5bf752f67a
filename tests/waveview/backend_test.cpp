// The drawing back end's layers: background, tint, strip restore, cursor, clipped waveform.
#include "waveview/backend.h"

#include <QColor>
#include <QImage>
#include <cstdlib>
#include <gtest/gtest.h>

namespace corvella {}
using namespace corvella;

namespace {

// A 200 by 120 image with a 20-row ruler on top and a 35-column margin on the right, which leaves
// columns 0 to 164 for the waveform area.
constexpr int kW = 200, kH = 120, kMargin = 35, kRuler = 20;

QColor At(const QImage& img, int x, int y) { return QColor(img.pixel(x, y)); }

// The tolerance absorbs rounding in gradients and blending; alpha is ignored.
bool Near(const QColor& a, const QColor& b, int tol) {
  return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
         std::abs(a.blue() - b.blue()) <= tol;
}

QColor Blend(const QColor& dst, const QColor& src) {
  // Integer blend at kTintOpacity out of 255. With destination 0, source 255 and an opacity of
  // 128, mix gives 0 + 255 * 128 / 255 = 128.
  auto mix = [](int d, int s) { return d + (s - d) * kTintOpacity / 255; };
  return QColor(mix(dst.red(), src.red()), mix(dst.green(), src.green()), mix(dst.blue(), src.blue()));
}

class BackendTest : public ::testing::Test {
 protected:
  ViewPalette palette;
  DrawBackend b{palette, kW, kH, kMargin, kRuler};
  // (120 - 20) / 4 = 25. With two channels this splits the area into two lanes of 50 rows; calls
  // passing one channel with 2 * half get a single 100-row lane.
  const double half = (kH - kRuler) / 4.0;  // two lanes of 50 pixels
};

TEST_F(BackendTest, BackgroundLanesRulerAndMargin) {
  b.DrawBackground(2, half, 0, kW - kMargin);
  const QImage& img = b.BackLayer;
  EXPECT_EQ(At(img, 10, 5), palette.RulerFace);
  EXPECT_EQ(At(img, kW - 5, 60), palette.RulerFace);
  // Lane 0 is a gradient from LaneTop to LaneBottom over rows 20..69.
  EXPECT_TRUE(Near(At(img, 50, kRuler + 1), palette.LaneTop, 4));
  EXPECT_TRUE(Near(At(img, 50, kRuler + 49), palette.LaneBottom, 4));
  const QColor mid = At(img, 50, kRuler + 25);
  EXPECT_LT(mid.blue(), palette.LaneTop.blue());
  EXPECT_GT(mid.blue(), palette.LaneBottom.blue());
  // Lane 1 is a gradient of its own, starting again at LaneTop.
  EXPECT_TRUE(Near(At(img, 50, kRuler + 51), palette.LaneTop, 4));
  EXPECT_TRUE(Near(At(img, 50, kH - 1), palette.LaneBottom, 4));
  // Border lines under the ruler and left of the margin.
  EXPECT_EQ(At(img, 50, kRuler), palette.Ink);
  EXPECT_EQ(At(img, kW - kMargin, 80), palette.Ink);
}

TEST_F(BackendTest, TintIsBlendedAtConstantOpacityOnlyInsideTheRectangle) {
  b.DrawBackground(1, 2 * half, 0, kW - kMargin);
  // The selection covers columns 40 to 79 inclusive, so columns 39 and 80 must stay equal to the
  // back layer.
  const QRect sel(QPoint(40, kRuler), QPoint(79, kH - 1));
  b.ComposeSelection(sel, true);
  for (int y : {kRuler + 3, kRuler + 50, kH - 2}) {
    const QColor under = At(b.BackLayer, 60, y);
    EXPECT_TRUE(Near(At(b.FrontLayer, 60, y), Blend(under, palette.SelectionTint), 2)) << y;
    EXPECT_EQ(At(b.FrontLayer, 39, y), At(b.BackLayer, 39, y));
    EXPECT_EQ(At(b.FrontLayer, 80, y), At(b.BackLayer, 80, y));
  }
  EXPECT_EQ(At(b.FrontLayer, 60, 5), At(b.BackLayer, 60, 5));  // ruler untouched

  b.ComposeSelection(sel, false);
  EXPECT_EQ(At(b.FrontLayer, 60, 50), At(b.BackLayer, 60, 50));
  // A right edge of 39 against a left edge of 40 gives zero width, so nothing may be tinted.
  b.ComposeSelection(QRect(QPoint(40, kRuler), QPoint(39, kH - 1)), true);  // no width
  EXPECT_EQ(At(b.FrontLayer, 40, 50), At(b.BackLayer, 40, 50));
}

TEST_F(BackendTest, CursorLineWithTrianglesAndStripRestore) {
  b.DrawBackground(1, 2 * half, 0, kW - kMargin);
  const QRect sel(QPoint(90, kRuler), QPoint(119, kH - 1));
  b.ComposeSelection(sel, true);
  const QImage before = b.FrontLayer.copy();

  b.DrawCursorLine(100);
  EXPECT_EQ(At(b.FrontLayer, 100, kRuler + 30), palette.CursorColour);
  EXPECT_EQ(At(b.FrontLayer, 97, kRuler), palette.CursorColour);    // top triangle
  EXPECT_EQ(At(b.FrontLayer, 103, kRuler), palette.CursorColour);
  EXPECT_EQ(At(b.FrontLayer, 97, kH - 1), palette.CursorColour);    // bottom triangle
  EXPECT_EQ(At(b.FrontLayer, 100, kH - 3), palette.CursorColour);
  EXPECT_NE(At(b.FrontLayer, 101, kRuler + 30), palette.CursorColour);

  // The triangles reach columns 97 and 103, inside the restored strip. The strip also lies inside
  // the selection at 90 to 119, so restoring must reapply the tint to match before exactly.
  b.RestoreStrip(100, 4);  // columns 96..103, re-tinted where selected
  EXPECT_EQ(b.FrontLayer, before);
}

TEST_F(BackendTest, WaveformIsClippedToItsLane) {
  b.DrawBackground(2, half, 0, kW - kMargin);
  PointPair lines;
  // A stroke per channel running far beyond both lanes.
  lines[0] = {QPoint(50, -500), QPoint(50, 500)};
  lines[1] = {QPoint(70, -500), QPoint(70, 500)};
  b.DrawWaveform(2, half, lines, 2);
  // c0 = 45 and c1 = 95 are the lane centres, and e = 25 is half a lane. Row 68 is still inside
  // lane 0, and row 70 already belongs to lane 1.
  const int c0 = 25 + kRuler, c1 = 75 + kRuler, e = 25;
  EXPECT_EQ(At(b.BackLayer, 50, c0), palette.WaveActive);
  EXPECT_EQ(At(b.BackLayer, 50, c0 - e + 1), palette.WaveActive);
  EXPECT_EQ(At(b.BackLayer, 50, c0 + e - 2), palette.WaveActive);
  EXPECT_NE(At(b.BackLayer, 50, c0 + e), palette.WaveActive);  // lane 1
  EXPECT_NE(At(b.BackLayer, 50, 5), palette.WaveActive);       // ruler
  EXPECT_EQ(At(b.BackLayer, 70, c1), palette.WaveActive);  // lane 1's own stroke
  EXPECT_NE(At(b.BackLayer, 70, c0), palette.WaveActive);  // clipped out of lane 0
}

TEST_F(BackendTest, LineFamiliesUseTheirColours) {
  b.DrawBackground(1, 2 * half, 0, kW - kMargin);
  b.DrawZeroLines({{0, 40, 100, 40}});
  b.DrawSeparators({{0, 50, 100, 50}});
  b.DrawTimeGrid({{30, 21, 30, kH}});
  b.DrawRulerTicks({{60, kRuler, 60, kRuler - 6}});
  EXPECT_EQ(At(b.BackLayer, 10, 40), palette.ZeroLineColour);
  EXPECT_EQ(At(b.BackLayer, 10, 50), palette.SeparatorColour);
  EXPECT_EQ(At(b.BackLayer, 30, 90), palette.GridColour);
  EXPECT_EQ(At(b.BackLayer, 60, kRuler - 3), palette.Ink);
}

TEST_F(BackendTest, EmptyGridHasElevenLines) {
  b.DrawBackground(1, 2 * half, 0, kW - kMargin);
  b.DrawEmptyGrid();
  // d = 165 / 10 = 16, so the lines are expected at columns 0, 16 and so on up to 160.
  const int d = (kW - kMargin) / 10;
  int lines = 0;
  // The scan covers columns 0 to 165 on a row inside the lane, and every grid-coloured pixel
  // counts as one line.
  for (int x = 0; x < kW - kMargin + 1; ++x) lines += At(b.BackLayer, x, 80) == palette.GridColour;
  EXPECT_EQ(lines, 11);
  EXPECT_EQ(At(b.BackLayer, 10 * d, 80), palette.GridColour);
}

TEST_F(BackendTest, TextIsMeasuredAndDrawnInInk) {
  b.SetFont("Tahoma", 7);
  EXPECT_GT(b.TextWidth("00:00:00.000"), b.TextWidth("0"));
  EXPECT_GT(b.TextHeight("0"), 4);
  b.DrawBackground(1, 2 * half, 0, kW - kMargin);
  b.TextOut(5, 2, "88");
  int ink = 0;
  for (int y = 0; y < kRuler; ++y)
    for (int x = 0; x < 30; ++x) ink += At(b.BackLayer, x, y) != palette.RulerFace;
  EXPECT_GT(ink, 5);
}

TEST_F(BackendTest, ResizeRefillsTheTint) {
  b.ResizeLayers(300, 150);
  EXPECT_EQ(b.BackLayer.size(), QSize(300, 150));
  EXPECT_EQ(b.FrontLayer.size(), QSize(300, 150));
  // After resizing, the tint layer must be refilled right up to its new bottom-right pixel.
  EXPECT_EQ(At(b.TintLayer, 299, 149), palette.SelectionTint);
}

}  // namespace
