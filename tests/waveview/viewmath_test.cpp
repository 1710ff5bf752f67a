// Frame/pixel mapping, window arithmetic, ruler and amplitude steps.
#include "waveview/viewmath.h"

#include <QLocale>
#include <gtest/gtest.h>

namespace corvella {}
using namespace corvella;

namespace {

struct TMapCase {
  int64_t p;
  int64_t viewStart;
  double spp;
  int x;
};

TEST(FrameToX, TruncatesEachQuotientOnItsOwn) {
  const TMapCase cases[] = {
      {10, 10, 2.5, 0},  {12, 10, 2.5, 0},   {13, 10, 2.5, 1},  {0, 10, 2.5, -4},
      {-3, 10, 2.5, -5},  // toward zero: Trunc(−1.2) = −1
      {6, 4, 3.0, 1},     // Trunc(2) − Trunc(1.33), not Trunc(2 / 3)
      {3, 3, 0.5, 0},    {4, 3, 0.5, 2},     {1000, 0, 1.0, 1000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FrameToX(c.p, c.viewStart, c.spp), c.x) << c.p << " " << c.viewStart << " " << c.spp;
  }
}

TEST(FrameToX, FarColumnsStayWithinPainterRange) {
  EXPECT_EQ(FrameToX(int64_t(1) << 40, 0, 0.00001), 1 << 30);
  EXPECT_EQ(FrameToX(-(int64_t(1) << 40), 0, 0.00001), -(1 << 30));
}

// Labels are centred on their ticks except where that would cut the first
// one at the ruler's left edge.
TEST(RulerLabelLeft, CentredButNeverBeforeTheEdge) {
  const struct {
    int tick, width, left;
  } cases[] = {{0, 60, 0}, {20, 60, 0}, {30, 60, 0}, {31, 60, 1}, {300, 60, 270}, {300, 61, 270}};
  for (const auto& c : cases) EXPECT_EQ(RulerLabelLeft(c.tick, c.width), c.left) << c.tick << " " << c.width;
}

TEST(XToFrame, RoundsHalvesToEven) {
  const TMapCase cases[] = {
      {10, 10, 2.5, 0}, {12, 10, 2.5, 1},  // 2.5 → 2
      {18, 10, 2.5, 3},                    // 7.5 → 8
      {3, 3, 0.5, 0},   {3, 3, 0.5, 1},    // 0.5 → 0
      {5, 3, 0.5, 3},                      // 1.5 → 2
      {1663, 1000, 1.0, 663},
  };
  for (const auto& c : cases) EXPECT_EQ(XToFrame(c.x, c.viewStart, c.spp), c.p) << c.x << " " << c.spp;
}

TEST(FramesToMs, RoundsToNearestAndZeroWithoutRate) {
  struct {
    int64_t p;
    int rate;
    int64_t ms;
  } cases[] = {{44100, 44100, 1000}, {22050, 44100, 500}, {22, 44100, 0},   {23, 44100, 1},
               {3, 2000, 2},         {5, 2000, 2},        {123, 0, 0},       {0, 48000, 0},
               {158760000, 44100, 3600000}};
  for (const auto& c : cases) EXPECT_EQ(FramesToMs(c.p, c.rate), c.ms) << c.p << " @ " << c.rate;
}

TEST(NormalizeWindow, PullsTheWindowIntoTheFile) {
  struct {
    ViewWindow in;
    int64_t n;
    ViewWindow out;
  } cases[] = {
      {{0, -1, 0}, 0, {0, -1, 0}},       // no file: the empty state
      {{0, 0, 0}, 0, {0, -1, 0}},
      {{0, -1, 0}, 100, {0, 99, 100}},   // first file: whole file
      {{150, 200, 0}, 100, {0, 99, 100}},
      {{10, 50, 0}, 100, {10, 50, 41}},  // inside: unchanged
      {{-5, 20, 0}, 100, {0, 20, 21}},
      {{0, 999, 0}, 50, {0, 49, 50}},    // a shorter second file
      {{0, 30, 0}, 50, {0, 30, 31}},     // a longer one keeps the old end
      {{50, 49, 0}, 100, {0, 99, 100}},  // empty window: whole file
  };
  for (const auto& c : cases) {
    ViewWindow w = c.in;
    NormalizeWindow(w, c.n);
    EXPECT_EQ(w.ViewStart, c.out.ViewStart);
    EXPECT_EQ(w.ViewEnd, c.out.ViewEnd);
    EXPECT_EQ(w.ViewLength, c.out.ViewLength);
  }
}

TEST(SamplesPerPixelFor, NeverZero) {
  EXPECT_DOUBLE_EQ(SamplesPerPixelFor(664, 663), 1.0);
  EXPECT_DOUBLE_EQ(SamplesPerPixelFor(1327, 663), 2.0);
  EXPECT_DOUBLE_EQ(SamplesPerPixelFor(1, 663), 0.00001);
  EXPECT_DOUBLE_EQ(SamplesPerPixelFor(0, 663), 0.00001);
  EXPECT_DOUBLE_EQ(SamplesPerPixelFor(100, 0), 0.00001);
}

TEST(FormatRulerTime, HoursMinutesSecondsMillis) {
  EXPECT_EQ(FormatRulerTime(3723456), "01:02:03.456");
  EXPECT_EQ(FormatRulerTime(0), "00:00:00.000");
  EXPECT_EQ(FormatRulerTime(59999), "00:00:59.999");
  EXPECT_EQ(FormatRulerTime(61005), "00:01:01.005");
  EXPECT_EQ(FormatRulerTime(360000000), "100:00:00.000");
}

TEST(FormatRulerTimeFine, AddsTenthsOfAMillisecond) {
  EXPECT_EQ(FormatRulerTimeFine(0), "00:00:00.0000");
  EXPECT_EQ(FormatRulerTimeFine(37234567), "01:02:03.4567");
  EXPECT_EQ(FormatRulerTimeFine(9), "00:00:00.0009");
  EXPECT_EQ(FormatRulerTimeFine(599999), "00:00:59.9999");
}

TEST(ClampRange, PullsTheWindowIntoTheFile) {
  const struct {
    int64_t start, count, frames, minCount;
    ViewRange r;
  } cases[] = {
      {100, 500, 1000, 10, {100, 500}},   {-5, 500, 1000, 10, {0, 500}},   {800, 500, 1000, 10, {500, 500}},
      {100, 5000, 1000, 10, {0, 1000}},   {100, 3, 1000, 10, {100, 10}},   {995, 3, 1000, 10, {990, 10}},
      {0, 3, 4, 10, {0, 4}},              {2, 0, 1000, 1, {2, 1}},         {7, 7, 0, 10, {0, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ClampRange(c.start, c.count, c.frames, c.minCount), c.r) << c.start << " " << c.count << " " << c.frames;
}

// The anchor frame stays at its column while the window lies inside the file.
TEST(ZoomRange, KeepsTheAnchorAtItsColumn) {
  const int64_t frames = 1000001;
  const struct {
    ViewRange r;
    double factor;
    int x;
  } cases[] = {
      {{0, frames}, 2, 300}, {{200000, 100001}, 2, 0}, {{200000, 100001}, 0.5, 600}, {{200000, 100001}, 8, 333},
      {{500000, 1000}, 4, 100}, {{500000, 1000}, 100, 500},  // down to a few frames, many columns each
  };
  for (const auto& c : cases) {
    const double spp = SamplesPerPixelFor(c.r.Count, 663);
    const int64_t anchor = XToFrame(c.x, c.r.Start, spp);
    const ViewRange z = ZoomRange(c.r, c.factor, anchor, c.x, 663, frames);
    EXPECT_EQ(z.Count, std::max<int64_t>(kMinVisibleFrames, std::llrint(double(c.r.Count) / c.factor)));
    EXPECT_EQ(XToFrame(c.x, z.Start, SamplesPerPixelFor(z.Count, 663)), anchor) << c.r.Start << " " << c.factor;
  }
  // Near the ends the window stops at the file's edge instead.
  EXPECT_EQ(ZoomRange({0, 10001}, 0.5, 100, 600, 663, frames), (ViewRange{0, 20002}));
  EXPECT_EQ(ZoomRange({frames - 10001, 10001}, 0.5, frames - 100, 10, 663, frames),
            (ViewRange{frames - 20002, 20002}));
  EXPECT_EQ(ZoomRange({0, frames}, 0.5, 5000, 10, 663, frames), (ViewRange{0, frames}));
  // The pointer beyond the wave area counts as its last column.
  EXPECT_EQ(ZoomRange({1000, 10001}, 2, 11000, 900, 663, frames), (ViewRange{11000 - 4999, 5000}));
}

TEST(RulerStep, RoundsToOneSignificantDigit) {
  struct {
    int64_t f, step;
  } cases[] = {{3456, 3000}, {9600, 10000}, {0, 1}, {1, 1}, {15, 20}, {149, 100}, {150, 200}, {95, 100}};
  for (const auto& c : cases) EXPECT_EQ(RoundStep10(c.f), c.step) << c.f;
}

TEST(RulerStep, TicksCoverTheWindow) {
  // 10 s at 44100 Hz over 663 columns with 60-pixel labels: 2 labels, 5 s apart.
  const double spp = 440999.0 / 663;
  RulerSpacing r = RulerStep(60, 100000, 663, 44100, 0, 440999, spp);
  EXPECT_EQ(r.Step, 220500);
  EXPECT_EQ(r.First, 0);
  EXPECT_EQ(r.Count, 1);  // 220500 < 440999, 441000 is not
  EXPECT_NEAR(r.MinorPixels, 220500 / (10 * spp), 1e-9);

  r = RulerStep(60, 100000, 663, 44100, 100000, 540999, spp);
  EXPECT_EQ(r.First, 0);
  EXPECT_EQ(r.Count, 2);
  r = RulerStep(60, 100000, 663, 44100, 220500, 661499, spp);
  EXPECT_EQ(r.First, 220500);

  // Labels wider than a quarter of the area: still one label, one step per window.
  r = RulerStep(1000, 100000, 663, 44100, 0, 440999, spp);
  EXPECT_EQ(r.Step, 441000);
  EXPECT_EQ(r.Count, 0);
  // A window of a few frames still steps by at least one frame.
  r = RulerStep(60, 0, 663, 2000, 5, 7, 0.00001);
  EXPECT_EQ(r.Step, 1);
  EXPECT_EQ(r.First, 5);
  EXPECT_EQ(r.Count, 1);
}

TEST(AmplitudeSteps, ChoosesRoundStepsThatFit) {
  struct {
    int pixels, half;
    int count;
    double step, px;
  } cases[] = {
      {20, 5, 0, 0, 0},        // no room: zero line only
      {21, 5, 2, 0.5, 10.5},   // n = 1 counts as 2
      {60, 5, 2, 0.5, 30},     // n = 3
      {100, 5, 4, 0.25, 25},   // n = 5
      {140, 5, 4, 0.25, 35},   // n = 7
      {200, 5, 10, 0.1, 20},   // n = 10
      {230, 5, 10, 0.1, 23},   // n = 11
  };
  for (const auto& c : cases) {
    const AmplitudeScale a = AmplitudeSteps(c.pixels, c.half);
    EXPECT_EQ(a.Count, c.count) << c.pixels;
    EXPECT_NEAR(a.Step, c.step, 1e-12) << c.pixels;
    EXPECT_NEAR(a.Pixels, c.px, 1e-9) << c.pixels;
  }
}

TEST(FormatAmplitude, UsesTheUsersSeparatorsAndSigns) {
  const QLocale saved;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(FormatAmplitude(0.25), "+0,25");
  EXPECT_EQ(FormatAmplitude(-0.5), "-0,50");
  EXPECT_EQ(FormatAmplitude(1234.5), "+1.234,50");
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_EQ(FormatAmplitude(0.1), "+0.10");
  EXPECT_EQ(FormatAmplitude(-1), "-1.00");
  QLocale::setDefault(saved);
}

}  // namespace
