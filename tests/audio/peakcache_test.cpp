// The peak cache: pair rules, queries, and reading while another thread appends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "audio/peakcache.h"

namespace corvella {}
using namespace corvella;

namespace {

// Interleaved stereo frames where channel 0 of frame f is f / 100000 and
// channel 1 its negative, so every pair's extremes tell which frames it saw.
std::vector<float> Ramp(int64_t frames) {
  std::vector<float> v(size_t(frames * 2));
  for (int64_t f = 0; f < frames; f++) {
    v[size_t(2 * f)] = float(f) / 100000.0f;
    v[size_t(2 * f + 1)] = -float(f) / 100000.0f;
  }
  return v;
}

void AppendInBlocks(PeakCache& cache, const std::vector<float>& v, int channels, int64_t blockFrames) {
  const int64_t frames = int64_t(v.size()) / channels;
  for (int64_t f = 0; f < frames; f += blockFrames) {
    const int64_t n = std::min(blockFrames, frames - f);
    cache.AppendBlock(v.data() + f * channels, n);
  }
}

TEST(PeakCache, TenThousandFramesInBlocksOf2048GiveTenPairs) {
  PeakCache cache(2, 10000);
  const auto v = Ramp(10000);
  AppendInBlocks(cache, v, 2, 2048);
  EXPECT_EQ(cache.PairCount(), 9);  // the last full and the partial block wait for more data or Finish
  cache.Finish();
  ASSERT_EQ(cache.PairCount(), 10);
  for (int64_t i = 0; i < 9; i++) {
    EXPECT_FLOAT_EQ(cache.Pair(0, i).max, float(1024 * i + 1023) / 100000.0f) << i;
    EXPECT_FLOAT_EQ(cache.Pair(0, i).min, i == 0 ? 0.0f : float(1024 * i) / 100000.0f) << i;
    EXPECT_FLOAT_EQ(cache.Pair(1, i).min, -float(1024 * i + 1023) / 100000.0f) << i;
  }
  // Pair 9 summarises frames 9216..9999.
  EXPECT_FLOAT_EQ(cache.Pair(0, 9).max, 9999.0f / 100000.0f);
  EXPECT_FLOAT_EQ(cache.Pair(0, 9).min, 9216.0f / 100000.0f);
  EXPECT_FLOAT_EQ(cache.Pair(1, 9).max, -9216.0f / 100000.0f);
  EXPECT_FLOAT_EQ(cache.Pair(1, 9).min, -9999.0f / 100000.0f);
}

// Fine pairs hold the extremes of their 64 frames (from the start values −1
// and 1, like the block pairs); a block's pair is the widest of its fine pairs;
// a partial last block has as many fine pairs as it has begun 64-frame runs.
TEST(PeakCache, FinePairsSummariseEach64Frames) {
  const struct {
    int channels;
    int64_t frames;
  } cases[] = {{1, 1}, {2, 64}, {2, 65}, {1, 1024}, {3, 1000}, {2, 10000}, {2, 3 * 1024 + 640}};
  std::mt19937 gen(11);
  std::uniform_real_distribution<float> u(-0.9f, 0.9f);
  for (const auto& c : cases) {
    std::vector<float> v(size_t(c.frames * c.channels));
    for (auto& x : v) x = u(gen);
    PeakCache cache(c.channels, c.frames);
    AppendInBlocks(cache, v, c.channels, 777);
    cache.Finish();
    const int64_t fine = (c.frames + 63) / 64;
    ASSERT_EQ(cache.FinePairCount(), fine) << c.frames;
    ASSERT_EQ(cache.PairCount(), (c.frames + 1023) / 1024) << c.frames;
    for (int ch = 0; ch < c.channels; ch++) {
      for (int64_t k = 0; k < fine; k++) {
        float mx = -1.0f, mn = 1.0f;
        for (int64_t f = 64 * k; f < std::min(c.frames, 64 * k + 64); f++) {
          mx = std::max(mx, v[size_t(f * c.channels + ch)]);
          mn = std::min(mn, v[size_t(f * c.channels + ch)]);
        }
        ASSERT_EQ(cache.FinePair(ch, k).max, mx) << c.frames << " channel " << ch << " pair " << k;
        ASSERT_EQ(cache.FinePair(ch, k).min, mn) << c.frames << " channel " << ch << " pair " << k;
      }
      for (int64_t b = 0; b < cache.PairCount(); b++) {
        float mx = -1.0f, mn = 1.0f;
        for (int64_t k = 16 * b; k < std::min(fine, 16 * b + 16); k++) {
          mx = std::max(mx, cache.FinePair(ch, k).max);
          mn = std::min(mn, cache.FinePair(ch, k).min);
        }
        EXPECT_EQ(cache.Pair(ch, b).max, mx) << c.frames << " block " << b;
        EXPECT_EQ(cache.Pair(ch, b).min, mn) << c.frames << " block " << b;
      }
    }
    // A query over fine pairs [first, last) widens with exactly those.
    if (fine >= 4) {
      float maxs[3] = {-9, -9, -9}, mins[3] = {9, 9, 9};
      cache.GetFinePeaks(1, mins, 1, 3, maxs);
      EXPECT_EQ(maxs[0], std::max(cache.FinePair(0, 1).max, cache.FinePair(0, 2).max));
      EXPECT_EQ(mins[0], std::min(cache.FinePair(0, 1).min, cache.FinePair(0, 2).min));
    }
  }
}

// A file longer than expected: fine pairs go on in the overflow chunks.
TEST(PeakCache, FinePairsBeyondTheExpectedLength) {
  const int64_t frames = 70000 * 1024 + 100;  // past the first store and into a second chunk
  PeakCache cache(1, 1024);
  std::vector<float> block(1024 * 64);
  for (int64_t f = 0; f < frames;) {
    const int64_t n = std::min<int64_t>(int64_t(block.size()), frames - f);
    for (int64_t i = 0; i < n; i++) block[size_t(i)] = float((f + i) % 64) / 100.0f;
    cache.AppendBlock(block.data(), n);
    f += n;
  }
  cache.Finish();
  ASSERT_EQ(cache.FinePairCount(), (frames + 63) / 64);
  for (int64_t k : {int64_t(0), int64_t(17), int64_t(16 * 65540 + 5), cache.FinePairCount() - 2}) {
    EXPECT_FLOAT_EQ(cache.FinePair(0, k).max, 0.63f) << k;
    EXPECT_FLOAT_EQ(cache.FinePair(0, k).min, 0.0f) << k;
  }
  // The last fine pair saw 100 % 64 = 36 frames.
  EXPECT_FLOAT_EQ(cache.FinePair(0, cache.FinePairCount() - 1).max, 0.35f);
}

TEST(PeakCache, ExactMultipleOfTheBlockGetsItsLastPairFromFinish) {
  PeakCache cache(2, 4096);
  AppendInBlocks(cache, Ramp(4096), 2, 2048);
  EXPECT_EQ(cache.PairCount(), 3);
  EXPECT_FALSE(cache.Finished());
  cache.Finish();
  EXPECT_TRUE(cache.Finished());
  ASSERT_EQ(cache.PairCount(), 4);
  EXPECT_FLOAT_EQ(cache.Pair(0, 3).max, 4095.0f / 100000.0f);
  EXPECT_FLOAT_EQ(cache.Pair(0, 3).min, 3072.0f / 100000.0f);
}

struct TPairCase {
  const char* name;
  float low, high;  // samples lie in [low, high]
  float wantMax, wantMin;
};

class PeakCachePairs : public ::testing::TestWithParam<TPairCase> {};

TEST_P(PeakCachePairs, StartValuesAndTrueExtremes) {
  const TPairCase& c = GetParam();
  std::vector<float> v(1024);
  for (size_t i = 0; i < v.size(); i++)
    v[i] = c.low + (c.high - c.low) * float(i % 7) / 6.0f;
  PeakCache cache(1, 1024);
  cache.AppendBlock(v.data(), int64_t(v.size()));
  cache.Finish();
  ASSERT_EQ(cache.PairCount(), 1);
  EXPECT_FLOAT_EQ(cache.Pair(0, 0).max, c.wantMax);
  EXPECT_FLOAT_EQ(cache.Pair(0, 0).min, c.wantMin);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, PeakCachePairs,
    ::testing::Values(TPairCase{"silence", 0.0f, 0.0f, 0.0f, 0.0f},
                      TPairCase{"positive", 0.2f, 0.5f, 0.5f, 0.2f},
                      TPairCase{"above_full_scale", 1.5f, 2.0f, 2.0f, 1.0f},
                      TPairCase{"below_full_scale", -2.0f, -1.5f, -1.0f, -2.0f}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// A mono cache of `pairs` pairs in which only pair `special` reaches 5.0 / -5.0;
// every other pair spans 0.1 / -0.1.
std::unique_ptr<PeakCache> Probe(int64_t pairs, int64_t special) {
  auto cache = std::make_unique<PeakCache>(1, pairs * 1024);
  std::vector<float> v(size_t(pairs * 1024));
  for (size_t f = 0; f < v.size(); f++) {
    const float a = int64_t(f / 1024) == special ? 5.0f : 0.1f;
    v[f] = f % 2 ? -a : a;
  }
  cache->AppendBlock(v.data(), int64_t(v.size()));
  cache->Finish();
  return cache;
}

// The pairs a query examines, found by probing every pair in turn.
std::vector<int64_t> Examined(int64_t pairs, int64_t step, int64_t first, int64_t last) {
  std::vector<int64_t> seen;
  for (int64_t p = 0; p < pairs; p++) {
    float maxs[1] = {-999}, mins[1] = {999};
    Probe(pairs, p)->GetPeaks(step, mins, first, last, maxs);
    if (maxs[0] == 5.0f) {
      EXPECT_EQ(mins[0], -5.0f);
      seen.push_back(p);
    }
  }
  return seen;
}

TEST(PeakCache, GetPeaksWalksInStepsAndStopsBeforeLast) {
  EXPECT_EQ(Examined(12, 3, 0, 10), (std::vector<int64_t>{0, 3, 6, 9}));
  EXPECT_EQ(Examined(12, 3, 0, 9), (std::vector<int64_t>{0, 3, 6}));
  EXPECT_EQ(Examined(12, 1, 2, 5), (std::vector<int64_t>{2, 3, 4}));
  EXPECT_EQ(Examined(12, 2, 5, 2), (std::vector<int64_t>{}));
}

TEST(PeakCache, GetPeaksWithLastBeyondTheCacheStopsBeforeItsLastPair) {
  EXPECT_EQ(Examined(12, 1, 8, 1000), (std::vector<int64_t>{8, 9, 10}));
}

TEST(PeakCache, GetPeaksKeepsWiderStartValues) {
  float maxs[1] = {7.0f}, mins[1] = {-7.0f};
  Probe(12, 3)->GetPeaks(1, mins, 0, 11, maxs);
  EXPECT_EQ(maxs[0], 7.0f);
  EXPECT_EQ(mins[0], -7.0f);
}

TEST(PeakCache, FirstEqualLastExaminesNothing) {
  EXPECT_EQ(Examined(12, 1, 5, 5), (std::vector<int64_t>{}));
}

TEST(PeakCache, EmptyCacheExaminesNothing) {
  PeakCache cache(2, 0);
  float maxs[2] = {-999, -999}, mins[2] = {999, 999};
  cache.GetPeaks(1, mins, 0, 100, maxs);
  EXPECT_EQ(maxs[0], -999.0f);
  EXPECT_EQ(mins[1], 999.0f);
  EXPECT_EQ(cache.PairCount(), 0);
}

TEST(PeakCache, MoreFramesThanExpectedStillGetPairs) {
  // Expected 2048 frames, but 300 000 arrive (the overflow chunks take them).
  PeakCache cache(1, 2048);
  std::vector<float> v(300000);
  for (size_t i = 0; i < v.size(); i++) v[i] = float(i / 1024) / 1000.0f;
  cache.AppendBlock(v.data(), int64_t(v.size()));
  cache.Finish();
  ASSERT_EQ(cache.PairCount(), 300000 / 1024 + 1);
  for (int64_t i = 0; i < cache.PairCount(); i++) ASSERT_FLOAT_EQ(cache.Pair(0, i).max, float(i) / 1000.0f);
}

TEST(PeakCache, ReaderSeesOnlyCompletePairsWhileAnotherThreadAppends) {
  // Every pair of channel 0 is (k, -k) for block k; a reader that ever sees
  // a pair other than that read storage not yet written.
  const int64_t blocks = 3000;
  PeakCache cache(2, 1024 * 100);  // far too small: growth happens during the reads
  std::atomic<bool> done{false};
  std::atomic<int64_t> bad{0}, checks{0};
  std::thread reader([&] {
    while (!done.load()) {
      const int64_t n = cache.PairCount();
      if (n == 0) continue;
      float maxs[2] = {-1e9f, -1e9f}, mins[2] = {1e9f, 1e9f};
      // Last = n - 1 keeps the examined pairs (0 … n - 2) fixed even when the
      // writer publishes more between the two loads of the count.
      cache.GetPeaks(1, mins, 0, n - 1, maxs);
      const PeakPair last = cache.Pair(0, n - 1);
      if (last.max != float(n - 1) || last.min != -float(n - 1)) bad++;
      if (n > 1 && maxs[0] != float(n - 2)) bad++;
      checks++;
    }
  });
  std::vector<float> block(2048 * 2);
  int64_t seen = 0;
  for (int64_t k = 0; k < blocks; k++) {
    // Both channels alternate k and -k from frame to frame.
    for (size_t i = 0; i < 1024 * 2; i++) block[i] = ((i / 2) % 2 ? -1.0f : 1.0f) * float(k);
    cache.AppendBlock(block.data(), 1024);
    // Appending is fast enough to finish before the reader runs at all; every
    // 250 blocks, let the reader check at least once more so that the reads
    // really do overlap the appends and the growth.
    if (k % 250 == 249) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (checks.load() == seen && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      seen = checks.load();
    }
  }
  cache.Finish();
  done = true;
  reader.join();
  EXPECT_EQ(cache.PairCount(), blocks);
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(checks.load(), 0);
}

}  // namespace
