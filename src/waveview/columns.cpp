/*
 * Turns a SongReader's audio into per-column points stored in a ColumnCache and reuses them
 * between redraws. ComputeColumns chooses a source by scale and resizes the slots. It then asks
 * ReuseColumns which columns the previous call left valid, shifting them by the scroll, and reads
 * only the rest. The remembered scale, start, peak cache and pair count are what the next call
 * checks to decide what is still valid. Zoomed in, every point is read afresh each time.
 */
#include "waveview/columns.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "audio/peakcache.h"
#include "audio/songreader.h"
#include "waveview/viewmath.h"

namespace corvella {

ColumnRange ReuseColumns(ColumnCache& cache, int64_t viewStart, double spp, int waveWidth) {
  const int W = waveWidth;
  // The scroll in columns, truncated per quotient exactly as FrameToX does, so shifted points land
  // where a fresh read would put them. For example, spp 2 and a start moving from 100 to 110 give
  // a shift of 5.
  const int64_t shift = int64_t(std::trunc(double(viewStart) / spp)) - int64_t(std::trunc(double(cache.CachedStart) / spp));
  // A CachedSpp of −1 never equals a real scale, which lets a caller force a full read.
  if (cache.CachedSpp != spp || std::llabs(shift) >= W) return {0, W};
  if (shift == 0) return {0, 0};
  const int s = int(std::llabs(shift));
  for (auto& slot : cache.Columns) {
    if (slot.size() < size_t(2 * W)) return {0, W};
  }
  for (auto& slot : cache.Columns) {
    if (shift > 0) {
      // Each column is two points, so a shift of s moves 2s slots. With W 600 and a shift of 5,
      // slots 10..1199 move to 0..1189, x drops by 5, and columns 595..599 are left to be read
      // afresh.
      for (int k = 2 * s; k < 2 * W; ++k) {
        slot[k - 2 * s] = {slot[k].x - s, slot[k].y};
      }
    } else {
      // Scrolling back copies from the end downward, so no point is overwritten before it has
      // moved.
      for (int k = 2 * (W - s) - 1; k >= 0; --k) {
        slot[k + 2 * s] = {slot[k].x + s, slot[k].y};
      }
    }
  }
  return shift > 0 ? ColumnRange{W - s, W} : ColumnRange{0, s};
}

int ComputeColumns(ColumnCache& cache, SongReader& reader, int64_t viewStart, int64_t viewLength,
                   double spp, int waveWidth, int channels) {
  const int W = std::max(waveWidth, 0);
  const int ch = std::max(channels, 1);
  const int laneSlots = std::min(ch, 2);
  int count = 0;

  if (spp > 1) {
    const PeakCache* peaks = reader.Peaks.get();
    const bool fromPeaks = spp >= 1024;
    if (fromPeaks) {
      const int64_t pairs = peaks ? peaks->PairCount() : 0;
      // Columns read while the analysis pass was still publishing pairs, or
      // from another file's cache, are stale.
      if (peaks != cache.CachedPeaks || pairs != cache.CachedPairs) cache.CachedSpp = -1.0;
      cache.CachedPeaks = peaks;
      cache.CachedPairs = pairs;
    }
    // Between 64 and 1024 frames per column the fine pairs serve once the
    // analysis pass has published them past the window; before that the
    // samples are read, which give the same extremes.
    constexpr int kFine = PeakCache::kFineFrames;
    bool fromFine = false;
    if (!fromPeaks && spp >= kFine && peaks) {
      // Index of the fine pair at the window's right edge. The fine pairs are used only once the
      // published count passes it, or once the pass has finished.
      const int64_t end = int64_t(std::trunc((double(W) * spp + double(viewStart)) / kFine));
      fromFine = peaks->Finished() || peaks->FinePairCount() > end + 1;
    }
    // Step values handed to the readers. They stay 1 until spp reaches 500 × 1024 for peaks, or
    // 500 for samples; spp 1000 gives rawStep 4.
    const int64_t peakStep = std::max<int64_t>(1, int64_t(std::trunc(spp / 1024)) / 250);
    const int64_t rawStep = std::max<int64_t>(1, int64_t(std::trunc(spp)) / 250);

    // Resized to two points per column before ReuseColumns, which needs 2 × W slots. Resizing to
    // the same size keeps the cached points.
    for (auto& slot : cache.Columns) slot.resize(size_t(2 * W));
    const ColumnRange r = ReuseColumns(cache, viewStart, spp, W);
    cache.ComputedFrom = r.from;
    cache.ComputedTo = r.to;

    // Start of column c in the source's own units: peak pairs, fine pairs or frames. Consecutive
    // boundaries give the half-open span [prev, next) read for each column.
    auto boundary = [&](int column) -> int64_t {
      if (fromPeaks) return int64_t(std::trunc((double(column) * spp + double(viewStart)) / 1024.0));
      if (fromFine) return int64_t(std::trunc((double(column) * spp + double(viewStart)) / kFine));
      return std::llrint(double(column) * spp) + viewStart;
    };

    // Sized to the file's channel count so the readers can write every channel, though only the
    // first two are kept.
    std::vector<float> maxs(static_cast<size_t>(ch)), mins(static_cast<size_t>(ch));
    int64_t prev = boundary(r.from);
    for (int i = r.from; i < r.to; ++i) {
      // Reset to the markers each time, so a column with no data keeps them.
      std::fill(maxs.begin(), maxs.end(), kNoMax);
      std::fill(mins.begin(), mins.end(), kNoMin);
      const int64_t next = boundary(i + 1);
      if (fromPeaks) {
        if (peaks) peaks->GetPeaks(peakStep, mins.data(), prev, next, maxs.data());
      } else if (fromFine) {
        peaks->GetFinePeaks(1, mins.data(), prev, next, maxs.data());
      } else {
        reader.GetRawPeaks(rawStep, mins.data(), prev, next, maxs.data());
      }
      prev = next;
      for (int j = 0; j < laneSlots; ++j) {
        cache.Columns[j][2 * i] = {i, maxs[j]};
        cache.Columns[j][2 * i + 1] = {i, mins[j]};
      }
    }
    count = 2 * W;
  } else if (viewLength == 1) {
    for (auto& slot : cache.Columns) slot.resize(2);
    for (int j = 0; j < laneSlots; ++j) {
      // Samples are interleaved: frame f of channel j is at index f × ch + j.
      const float v = reader.getraw(viewStart * ch + j);
      cache.Columns[j][0] = {0, v};
      cache.Columns[j][1] = {W, v};
    }
    cache.ComputedFrom = 0;
    cache.ComputedTo = 2;
    count = 2;
  } else {
    const int64_t n = std::max<int64_t>(viewLength, 0);
    for (auto& slot : cache.Columns) slot.resize(size_t(n));
    for (int64_t i = 0; i < n; ++i) {
      const int64_t frame = viewStart + i;
      const int x = FrameToX(frame, viewStart, spp);
      for (int j = 0; j < laneSlots; ++j) {
        cache.Columns[j][i] = {x, reader.getraw(frame * ch + j)};
      }
    }
    cache.ComputedFrom = 0;
    cache.ComputedTo = int(n);
    count = int(n);
  }
  // Remembered for the next ReuseColumns; this also clears a −1 mark.
  cache.CachedSpp = spp;
  cache.CachedStart = viewStart;
  return count;
}

}  // namespace corvella
