#pragma once
// The waveform's points, computed per pixel column from the reader and kept
// between redraws so that an unmoved window reads no audio and a scrolled one
// reads only the newly exposed columns.
//
// Zoomed out (more than one frame per column) every column c holds two points
// per channel, (c, maximum) then (c, minimum): from the peak cache's pairs at
// 1024 or more frames per column, from its fine pairs (64 frames each) at 64
// or more once they cover the window, from the decoded samples otherwise. Zoomed in (one
// frame or fewer per column) there is one point per frame at its column.
// Values are samples at full scale ±1.0; a column the source has no data for
// keeps the markers −999 (maximum) and 999 (minimum).
//
// GUI thread only. The peak cache may be growing on the analysis thread
// meanwhile: only its published pairs are read (PeakCache::GetPeaks), and
// columns computed from it are recomputed once more pairs have been published.

#include <array>
#include <cstdint>
#include <vector>

namespace corvella {

class SongReader;
class PeakCache;

struct PointFY {
  int32_t x;  // column
  float y;    // sample value
};
using PointPairF = std::array<std::vector<PointFY>, 2>;

// Marker extremes of a column with no data.
constexpr float kNoMax = -999.0f;
constexpr float kNoMin = 999.0f;

struct ColumnCache {
  PointPairF Columns;
  double CachedSpp = 0;  // −1: recompute every column
  int64_t CachedStart = 0;
  // The peak cache and its published pair count the columns were read from.
  const PeakCache* CachedPeaks = nullptr;
  int64_t CachedPairs = -1;
  // Columns [ComputedFrom, ComputedTo) were read by the last ComputeColumns
  // (zoomed out); zoomed in, every point is read and these span [0, count).
  int ComputedFrom = 0;
  int ComputedTo = 0;
};

struct ColumnRange {
  int from = 0;
  int to = 0;
};

// Moves the cached columns by the scroll since they were computed and returns
// the columns that must be read afresh: all of [0, waveWidth) after a change of
// scale or a scroll by a whole window or more, the exposed edge after a
// smaller scroll, nothing when unmoved. Only for spp > 1; the slots must hold
// 2 × waveWidth points.
ColumnRange ReuseColumns(ColumnCache& cache, int64_t viewStart, double spp, int waveWidth);

// Fills cache.Columns for the window starting at viewStart, viewLength frames
// long, at spp frames per column over waveWidth columns, and returns the
// number of points per slot. reader must be opened with `channels` channels.
int ComputeColumns(ColumnCache& cache, SongReader& reader, int64_t viewStart, int64_t viewLength,
                   double spp, int waveWidth, int channels);

}  // namespace corvella
