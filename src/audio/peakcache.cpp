#include "audio/peakcache.h"

#include <algorithm>
#include <cstring>

namespace corvella {

namespace {
// Pairs per overflow chunk, and how many such chunks may follow the first.
constexpr int64_t kChunkPairs = 65536;
constexpr int kMaxChunks = 4096;
// Pairs of the first store at most: 2^22 pairs cover 27 hours at 44.1 kHz.
constexpr int64_t kMaxFirstPairs = int64_t(1) << 22;

// Running extremes of n values, each into its own lane.
void ScanLanes(const float* __restrict v, int n, float* __restrict maxs, float* __restrict mins) {
  for (int l = 0; l < n; l++) {
    maxs[l] = v[l] > maxs[l] ? v[l] : maxs[l];
    mins[l] = v[l] < mins[l] ? v[l] : mins[l];
  }
}
}  // namespace

// One channel's pairs: a first chunk sized from the expected length, then
// fixed-size chunks whose pointer slots exist from the start.
// The fine pairs of a block lie at 16 × its index, in chunks 16 times larger.
struct PeakCache::ChannelStore {
  std::unique_ptr<PeakPair[]> first;
  std::unique_ptr<std::unique_ptr<PeakPair[]>[]> chunks;
  std::unique_ptr<PeakPair[]> fineFirst;
  std::unique_ptr<std::unique_ptr<PeakPair[]>[]> fineChunks;
};

PeakCache::PeakCache(int channels, int64_t expectedFrames)
    : Channels(std::max(channels, 1)), BlockFloats(std::max(channels, 1) * kBlockFrames) {
  BlockBuffer.assign(size_t(BlockFloats), 0.0f);
  // The first store is sized from the expected length, but never beyond a
  // long song's worth; later pairs go to chunks allocated as they come.
  FirstCapacity = std::min<int64_t>(std::max<int64_t>(expectedFrames, 0) / kBlockFrames + 1,
                                    kMaxFirstPairs);
  for (int c = 0; c < Channels; c++) {
    auto store = std::make_unique<ChannelStore>();
    store->first.reset(new PeakPair[size_t(FirstCapacity)]);
    store->chunks.reset(new std::unique_ptr<PeakPair[]>[kMaxChunks]);
    store->fineFirst.reset(new PeakPair[size_t(FirstCapacity * kFinePerBlock)]);
    store->fineChunks.reset(new std::unique_ptr<PeakPair[]>[kMaxChunks]);
    Peaks.push_back(std::move(store));
  }
}

PeakCache::~PeakCache() = default;

PeakPair& PeakCache::Slot(int channel, int64_t index) const {
  ChannelStore& s = *Peaks[size_t(channel)];
  if (index < FirstCapacity) return s.first[size_t(index)];
  const int64_t rest = index - FirstCapacity;
  return s.chunks[size_t(rest / kChunkPairs)][size_t(rest % kChunkPairs)];
}

PeakPair& PeakCache::FineSlot(int channel, int64_t index) const {
  ChannelStore& s = *Peaks[size_t(channel)];
  const int64_t firstFine = FirstCapacity * kFinePerBlock;
  if (index < firstFine) return s.fineFirst[size_t(index)];
  const int64_t rest = index - firstFine;
  const int64_t chunkFine = kChunkPairs * kFinePerBlock;
  return s.fineChunks[size_t(rest / chunkFine)][size_t(rest % chunkFine)];
}

void PeakCache::EmitPair() {
  const int64_t index = Published.load(std::memory_order_relaxed);
  if (index >= FirstCapacity) {
    const int64_t chunk = (index - FirstCapacity) / kChunkPairs;
    if (chunk >= kMaxChunks) return;  // beyond any real file: further pairs are dropped
    for (auto& store : Peaks) {
      if (!store->chunks[size_t(chunk)]) store->chunks[size_t(chunk)].reset(new PeakPair[kChunkPairs]);
      if (!store->fineChunks[size_t(chunk)])
        store->fineChunks[size_t(chunk)].reset(new PeakPair[size_t(kChunkPairs * kFinePerBlock)]);
    }
  }
  const int frames = std::min(BlockFill / Channels, kBlockFrames);
  // Four frames at a time into 4 x Channels running extremes, element by
  // element, which the compiler turns into packed max/min; the lanes are
  // folded per channel at the end. The comparisons are those of a plain
  // scan, so a NaN never becomes an extreme.
  const int lanes = 4 * Channels;
  float mxStack[64], mnStack[64];
  std::vector<float> bigMx, bigMn;
  float* maxs = mxStack;
  float* mins = mnStack;
  if (lanes > 64) {
    bigMx.resize(size_t(lanes));
    bigMn.resize(size_t(lanes));
    maxs = bigMx.data();
    mins = bigMn.data();
  }
  // Each fine pair from its 64 frames, then the block's pair from its fine
  // pairs: the same extremes as one scan of the block.
  std::vector<PeakPair> block(size_t(Channels), PeakPair{-1.0f, 1.0f});
  const int fineCount = (frames + kFineFrames - 1) / kFineFrames;
  for (int k = 0; k < fineCount; k++) {
    const int fineFrames = std::min(kFineFrames, frames - k * kFineFrames);
    std::fill(maxs, maxs + lanes, -1.0f);
    std::fill(mins, mins + lanes, 1.0f);
    const float* v = BlockBuffer.data() + size_t(k) * kFineFrames * Channels;
    const int whole = fineFrames / 4 * lanes;
    for (int at = 0; at < whole; at += lanes) ScanLanes(v + at, lanes, maxs, mins);
    ScanLanes(v + whole, fineFrames % 4 * Channels, maxs, mins);
    for (int l = Channels; l < lanes; l++) {
      const int c = l % Channels;
      if (maxs[l] > maxs[c]) maxs[c] = maxs[l];
      if (mins[l] < mins[c]) mins[c] = mins[l];
    }
    for (int c = 0; c < Channels; c++) {
      FineSlot(c, index * kFinePerBlock + k) = PeakPair{maxs[c], mins[c]};
      if (maxs[c] > block[size_t(c)].max) block[size_t(c)].max = maxs[c];
      if (mins[c] < block[size_t(c)].min) block[size_t(c)].min = mins[c];
    }
  }
  for (int c = 0; c < Channels; c++) Slot(c, index) = block[size_t(c)];
  FinePublished.store(index * kFinePerBlock + fineCount, std::memory_order_release);
  Published.store(index + 1, std::memory_order_release);
}

void PeakCache::AppendBlock(const float* buffer, int64_t frames) {
  const int64_t total = frames * Channels;
  int64_t done = 0;
  while (done < total) {
    if (BlockFill == BlockFloats) {
      EmitPair();
      BlockFill = 0;
    }
    const int64_t n = std::min<int64_t>(BlockFloats - BlockFill, total - done);
    std::memcpy(BlockBuffer.data() + BlockFill, buffer + done, size_t(n) * 4);
    BlockFill += int(n);
    done += n;
  }
}

void PeakCache::Finish() {
  EmitPair();
  BlockFill = 0;
  Done.store(true, std::memory_order_release);
}

// Widens mins/maxs by every step-th pair of first .. last - 1 of one level
// (count published pairs, slot reads one of them).
template <typename SlotOf>
void PeakCache::GatherPeaks(int64_t count, SlotOf slot, int64_t step, float* mins, int64_t first,
                          int64_t last, float* maxs) const {
  if (step < 1) step = 1;
  if (last >= count) last = count - 1;
  const int64_t span = std::max<int64_t>(last - first, 0);
  if (first < 0) return;
  for (int64_t i = 0; i < span; i += step) {
    for (int c = 0; c < Channels; c++) {
      const PeakPair& p = slot(c, first + i);
      if (p.max > maxs[c]) maxs[c] = p.max;
      if (p.min < mins[c]) mins[c] = p.min;
    }
  }
}

void PeakCache::GetPeaks(int64_t step, float* mins, int64_t first, int64_t last, float* maxs) const {
  GatherPeaks(PairCount(), [this](int c, int64_t i) -> const PeakPair& { return Slot(c, i); }, step,
              mins, first, last, maxs);
}

void PeakCache::GetFinePeaks(int64_t step, float* mins, int64_t first, int64_t last, float* maxs) const {
  GatherPeaks(
      FinePairCount(), [this](int c, int64_t i) -> const PeakPair& { return FineSlot(c, i); }, step,
      mins, first, last, maxs);
}

int64_t PeakCache::PairCount() const { return Published.load(std::memory_order_acquire); }

int64_t PeakCache::FinePairCount() const { return FinePublished.load(std::memory_order_acquire); }

PeakPair PeakCache::FinePair(int channel, int64_t index) const { return FineSlot(channel, index); }

PeakPair PeakCache::Pair(int channel, int64_t index) const { return Slot(channel, index); }

bool PeakCache::Finished() const { return Done.load(std::memory_order_acquire); }

}  // namespace corvella
