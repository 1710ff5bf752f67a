#pragma once
// PeakCache: the peak cache of one file. For every channel and every block of
// 1024 frames it keeps the largest and the smallest sample (a PeakPair),
// and the same for every block of 64 frames (the fine pairs, sixteen per
// block), so that a view zoomed in between 64 and 1024 frames per column reads
// a few pairs per column instead of decoding the samples again.
//
// Thread rules: one thread (the analysis pass) calls AppendBlock and Finish;
// any other thread may call GetPeaks, PairCount and Pair at the same time.
// Pair storage is allocated up front from the expected frame count and never
// moves; each new pair is written first and then published by a release-store
// of the pair count, which readers acquire-load, so readers see only complete
// pairs. If the file yields more frames than expected, further pairs go into
// extra fixed-size chunks whose places are reserved up front, so nothing moves
// then either.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/audioformat.h"

namespace corvella {

class PeakCache {
 public:
  static constexpr int kBlockFrames = 1024;
  static constexpr int kFineFrames = 64;
  static constexpr int kFinePerBlock = kBlockFrames / kFineFrames;

  // channels >= 1; expectedFrames is the file's frame count (0 if unknown).
  PeakCache(int channels, int64_t expectedFrames);
  virtual ~PeakCache();
  PeakCache(const PeakCache&) = delete;
  PeakCache& operator=(const PeakCache&) = delete;

  // Adds frames interleaved frames (frames x channels floats).
  // A full block is summarised when more data arrives or at Finish.
  void AppendBlock(const float* buffer, int64_t frames);
  // Summarises what the block buffer holds as the last pair.
  void Finish();

  // Widens maxs[c] / mins[c] with the pairs first, first+step, ... strictly
  // before last (last is first clamped to PairCount() - 1). Reads only
  // published pairs. step >= 1.
  void GetPeaks(int64_t step, float* mins, int64_t first, int64_t last, float* maxs) const;

  // GetPeaks over the fine pairs (kFineFrames frames each).
  void GetFinePeaks(int64_t step, float* mins, int64_t first, int64_t last, float* maxs) const;

  int64_t PairCount() const;                        // acquire-load of the published count
  int64_t FinePairCount() const;                    // published fine pairs (the last block's may be fewer than 16)
  PeakPair FinePair(int channel, int64_t index) const;  // index < FinePairCount()
  PeakPair Pair(int channel, int64_t index) const;  // index < PairCount()
  bool Finished() const;

  const int Channels;
  const int BlockFloats;  // Channels * 1024

 private:
  void EmitPair();
  PeakPair& Slot(int channel, int64_t index) const;
  PeakPair& FineSlot(int channel, int64_t index) const;
  template <typename SlotOf>
  void GatherPeaks(int64_t count, SlotOf slot, int64_t step, float* mins, int64_t first, int64_t last,
                   float* maxs) const;

  std::vector<float> BlockBuffer;
  int BlockFill = 0;
  int64_t FirstCapacity;  // pairs per channel in the first chunk
  struct ChannelStore;
  std::vector<std::unique_ptr<ChannelStore>> Peaks;
  std::atomic<int64_t> Published{0};
  std::atomic<int64_t> FinePublished{0};
  std::atomic<bool> Done{false};
};

}  // namespace corvella
