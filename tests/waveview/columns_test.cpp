// Waveform columns from each source: the peak cache, ranged extremes of
// decoded samples, single frames, a one-frame window; reuse when scrolling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "view_fixture.h"
#include "waveview/columns.h"
#include "waveview/viewmath.h"

namespace corvella {}
using namespace corvella;

using namespace waveviewtest;

namespace {

struct TExtremes {
  float max = kNoMax;
  float min = kNoMin;
};

// Extremes of frames [first, last] (inclusive) of one channel, every frame.
TExtremes FrameExtremes(const TOpenFile& f, int channel, int64_t first, int64_t last) {
  TExtremes e;
  for (int64_t k = first; k <= last; ++k) {
    e.max = std::max(e.max, f.Sample(k, channel));
    e.min = std::min(e.min, f.Sample(k, channel));
  }
  return e;
}

// Extremes the peak cache holds for pairs [first, last): frames of whole
// 1024-frame blocks, where a pair starts from the extremes −1 and 1.
TExtremes PairExtremes(const TOpenFile& f, int channel, int64_t first, int64_t last) {
  TExtremes e;
  const int64_t n = f.signal.frames();
  for (int64_t k = first; k < last; ++k) {
    const TExtremes b = FrameExtremes(f, channel, k * 1024, std::min(n, k * 1024 + 1024) - 1);
    e.max = std::max({e.max, b.max, -1.0f});
    e.min = std::min({e.min, b.min, 1.0f});
  }
  return e;
}

class ColumnsTest : public ::testing::Test {
 protected:
  void Show(TOpenFile& f) {
    view.Reader = f.reader.get();
    view.Repaint();
  }
  fixtures::TMessageObserver messages;  // no box may wait for a click
  WaveView view;
  WaveViewInspector in{view};
};

TEST_F(ColumnsTest, WholeLongFileComesFromThePeakCache) {
  auto f = OpenSignal(Envelope(1000000));
  Show(*f);
  const int W = in.WaveWidth();
  const double spp = in.Spp();
  ASSERT_GE(spp, 1024.0);
  const int64_t pairs = f->reader->Peaks->PairCount();
  const auto& cols = in.Cache().Columns;
  ASSERT_EQ(cols[0].size(), size_t(2 * W));
  for (int i = 0; i < W; ++i) {
    const int64_t prev = int64_t(std::trunc(i * spp / 1024));
    const int64_t next = int64_t(std::trunc((i + 1) * spp / 1024));
    for (int c = 0; c < 2; ++c) {
      // The cache never examines its last pair.
      const TExtremes e = PairExtremes(*f, c, prev, std::min(next, pairs - 1));
      ASSERT_EQ(cols[c][2 * i].x, i);
      ASSERT_EQ(cols[c][2 * i + 1].x, i);
      ASSERT_EQ(cols[c][2 * i].y, e.max) << "column " << i << " channel " << c;
      ASSERT_EQ(cols[c][2 * i + 1].y, e.min) << "column " << i << " channel " << c;
    }
  }
  EXPECT_EQ(in.Cache().ComputedFrom, 0);
  EXPECT_EQ(in.Cache().ComputedTo, W);
}

TEST_F(ColumnsTest, ShortFileComesFromRangedExtremesOfSamples) {
  auto f = OpenSignal(Envelope(663 * 133 + 1), false);
  Show(*f);
  const int W = in.WaveWidth();
  const double spp = in.Spp();
  ASSERT_GT(spp, 1.0);
  ASSERT_LT(spp, 1024.0);
  const int64_t n = f->signal.frames();
  const auto& cols = in.Cache().Columns;
  for (int i = 0; i < W; ++i) {
    const int64_t a = std::llrint(i * spp);
    const int64_t b = std::min<int64_t>(std::llrint((i + 1) * spp), n - 1);  // both ends included
    for (int c = 0; c < 2; ++c) {
      const TExtremes e = FrameExtremes(*f, c, a, b);
      ASSERT_EQ(cols[c][2 * i].y, e.max) << "column " << i;
      ASSERT_EQ(cols[c][2 * i + 1].y, e.min) << "column " << i;
    }
  }
  // The empty peak cache was not needed.
  EXPECT_EQ(f->reader->Peaks->PairCount(), 0);
}

// Extremes of fine pairs [first, last): whole 64-frame runs from −1 and 1.
TExtremes FinePairExtremes(const TOpenFile& f, int channel, int64_t first, int64_t last) {
  TExtremes e;
  const int64_t n = f.signal.frames();
  for (int64_t k = first; k < last; ++k) {
    const TExtremes b = FrameExtremes(f, channel, k * 64, std::min(n, k * 64 + 64) - 1);
    e.max = std::max({e.max, b.max, -1.0f});
    e.min = std::min({e.min, b.min, 1.0f});
  }
  return e;
}

// Zoomed in to between 64 and 1024 frames per column, the columns come from
// the fine pairs once the analysis pass has published them past the window,
// and from the samples before that.
TEST_F(ColumnsTest, ZoomedWindowComesFromTheFinePairs) {
  const int64_t n = 2000000;
  auto f = OpenSignal(Envelope(n), false);
  FillPeaks(*f->reader, n / 2);  // the analysis pass is half way
  view.Reader = f->reader.get();
  view.Repaint();
  const int W = in.WaveWidth();
  const struct {
    int64_t start, count;
    bool fine;
  } cases[] = {
      {100000, 100 * 663 + 1, true}, {250000, 900 * 663 + 1, true}, {300001, 64 * 663 + 1, true},
      {1500000, 200 * 663 + 1, false},  // not yet analysed
      {200000, 40 * 663 + 1, false},    // fewer than 64 frames per column
  };
  for (const auto& c : cases) {
    view.SetVisibleRange(c.start, c.count);
    const double spp = in.Spp();
    const auto& cols = in.Cache().Columns;
    ASSERT_EQ(cols[0].size(), size_t(2 * W));
    for (int i = 0; i < W; ++i) {
      for (int ch = 0; ch < 2; ++ch) {
        TExtremes e;
        if (c.fine) {
          const int64_t prev = int64_t(std::trunc((i * spp + c.start) / 64));
          const int64_t next = int64_t(std::trunc(((i + 1) * spp + c.start) / 64));
          e = FinePairExtremes(*f, ch, prev, next);
        } else {
          e = FrameExtremes(*f, ch, c.start + std::llrint(i * spp),
                            std::min<int64_t>(c.start + std::llrint((i + 1) * spp), n - 1));
        }
        ASSERT_EQ(cols[ch][2 * i].y, e.max) << c.start << " column " << i;
        ASSERT_EQ(cols[ch][2 * i + 1].y, e.min) << c.start << " column " << i;
      }
    }
  }
}

TEST_F(ColumnsTest, NarrowWindowHasOnePointPerFrame) {
  auto f = OpenSignal(Envelope(20000), false);
  view.Reader = f->reader.get();
  in.SetWindow(1000, 1299);
  view.Repaint();
  const double spp = in.Spp();
  ASSERT_LT(spp, 1.0);
  const auto& cols = in.Cache().Columns;
  ASSERT_EQ(cols[0].size(), 300u);
  for (int i = 0; i < 300; ++i) {
    for (int c = 0; c < 2; ++c) {
      ASSERT_EQ(cols[c][i].x, FrameToX(1000 + i, 1000, spp));
      ASSERT_EQ(cols[c][i].y, f->Sample(1000 + i, c));
    }
  }
  EXPECT_EQ(cols[0][299].x, FrameToX(1299, 1000, spp));
  EXPECT_GT(cols[0][299].x, in.WaveWidth() - 3);
}

TEST_F(ColumnsTest, OneFrameWindowIsAFlatLine) {
  auto f = OpenSignal(Envelope(20000), false);
  view.Reader = f->reader.get();
  in.SetWindow(500, 500);
  view.Repaint();
  const auto& cols = in.Cache().Columns;
  ASSERT_EQ(cols[0].size(), 2u);
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ(cols[c][0].x, 0);
    EXPECT_EQ(cols[c][1].x, in.WaveWidth());
    EXPECT_EQ(cols[c][0].y, f->Sample(500, c));
    EXPECT_EQ(cols[c][1].y, f->Sample(500, c));
  }
  // Drawn as one horizontal line at the sample's height in each lane.
  const auto& lines = in.Polylines();
  EXPECT_EQ(lines[0][0].y(), lines[0][1].y());
  EXPECT_EQ(lines[0][0].y(), in.LaneCentre()[0] - std::lrint(f->Sample(500, 0) * 0.9 * in.LaneHalfHeight()));
}

TEST_F(ColumnsTest, ScrollingReadsOnlyTheExposedColumns) {
  auto f = OpenSignal(Envelope(1000000));
  view.Reader = f->reader.get();
  const int W = in.WaveWidth();
  const int64_t spp = 1200;
  const int64_t length = W * spp + 1;
  auto showAt = [&](int64_t start) {
    in.SetWindow(start, start + length - 1);
    view.Repaint();
    ASSERT_DOUBLE_EQ(in.Spp(), double(spp));
  };
  auto fresh = [&](int64_t start) {
    ColumnCache c;
    ComputeColumns(c, *f->reader, start, length, double(spp), W, 2);
    return c.Columns;
  };

  showAt(12000);
  EXPECT_EQ(in.Cache().ComputedTo - in.Cache().ComputedFrom, W);
  showAt(12000);  // unmoved: nothing read
  EXPECT_EQ(in.Cache().ComputedTo - in.Cache().ComputedFrom, 0);

  showAt(12000 + 66 * spp);  // right by 66 columns
  EXPECT_EQ(in.Cache().ComputedFrom, W - 66);
  EXPECT_EQ(in.Cache().ComputedTo, W);
  auto expected = fresh(12000 + 66 * spp);
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < 2 * W; ++k) {
      ASSERT_EQ(in.Cache().Columns[c][k].x, expected[c][k].x) << k;
      ASSERT_EQ(in.Cache().Columns[c][k].y, expected[c][k].y) << k;
    }

  showAt(12000 + 36 * spp);  // left by 30 columns
  EXPECT_EQ(in.Cache().ComputedFrom, 0);
  EXPECT_EQ(in.Cache().ComputedTo, 30);
  expected = fresh(12000 + 36 * spp);
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < 2 * W; ++k) {
      ASSERT_EQ(in.Cache().Columns[c][k].x, expected[c][k].x) << k;
      ASSERT_EQ(in.Cache().Columns[c][k].y, expected[c][k].y) << k;
    }

  view.InvalidateCache();
  showAt(12000 + 36 * spp);
  EXPECT_EQ(in.Cache().ComputedTo - in.Cache().ComputedFrom, W);
}

TEST_F(ColumnsTest, GrowingPeakCacheIsShownAsFarAsPublished) {
  auto f = OpenSignal(Envelope(1000000), false);
  view.Reader = f->reader.get();
  // The first part of the pass: 300 000 frames summarised so far.
  std::unique_ptr<Decoder> stream = f->reader->OpenAnalysisStream();
  std::vector<float> block(2048 * 2);
  int64_t done = 0;
  while (done < 300000) {
    const int64_t got = stream->ReadFrames(block.data(), 2048);
    ASSERT_GT(got, 0);
    f->reader->Peaks->AppendBlock(block.data(), got);
    done += got;
  }
  view.Repaint();
  const int W = in.WaveWidth();
  const double spp = in.Spp();
  const int64_t pairs = f->reader->Peaks->PairCount();
  ASSERT_GT(pairs, 0);
  const int covered = int((pairs - 1) * 1024 / spp) - 1;  // columns wholly before the last published pair
  const int beyond = int(pairs * 1024 / spp) + 2;
  ASSERT_LT(beyond, W);
  EXPECT_GT(in.Cache().Columns[0][2 * covered].y, -1.5f);
  EXPECT_EQ(in.Cache().Columns[0][2 * beyond].y, kNoMax);
  EXPECT_EQ(in.Cache().Columns[0][2 * beyond + 1].y, kNoMin);

  // The rest of the pass; the next redraw of the same window reads the new pairs.
  for (;;) {
    const int64_t got = stream->ReadFrames(block.data(), 2048);
    if (got <= 0) break;
    f->reader->Peaks->AppendBlock(block.data(), got);
  }
  f->reader->Peaks->Finish();
  view.Repaint();
  EXPECT_EQ(in.Cache().ComputedTo - in.Cache().ComputedFrom, W);
  for (int i = 0; i < W - 1; ++i) ASSERT_GT(in.Cache().Columns[0][2 * i].y, -1.5f) << i;
}

}  // namespace
