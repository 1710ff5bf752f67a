#pragma once
// The beat grid of a song: where its beats fall, in frames of the song, and
// which of them start a bar. The analysis pass fills it from the beat
// tracker; the window draws it, snaps to it and measures bars with it.
// Plain data and pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvella {

struct BeatGrid {
  int rate = 0;                 // frames per second of the positions below
  std::vector<int64_t> beats;   // beat positions in frames, ascending
  // The low-band onset strength (kick, bass) at each beat; may be empty.
  std::vector<float> lows;
  // Index of the first beat at least half as strong as the typical beat:
  // where bars are counted from when no downbeat can be told.
  int firstStrong = 0;

  bool Valid() const { return rate > 0 && beats.size() >= 2; }
  // Index of the first beat that starts a bar of beatsPerBar beats: the
  // beat phase whose low-band onsets stand out clearly above every other
  // phase (the downbeat heard), else firstStrong.
  int FirstDownbeat(int beatsPerBar) const;
  // Whether beat i starts a bar of beatsPerBar beats (counted from first,
  // FirstDownbeat when not given).
  bool BarStart(size_t i, int beatsPerBar) const { return BarStart(i, beatsPerBar, FirstDownbeat(beatsPerBar)); }
  static bool BarStart(size_t i, int beatsPerBar, int first);
  // The beat nearest to frame; frame itself without a grid.
  int64_t Nearest(int64_t frame) const;
  // The first beat after frame (direction > 0) or before it (< 0); frame
  // itself when there is none that way.
  int64_t Next(int64_t frame, int direction) const;
  // The bar (of beatsPerBar beats, counted from FirstDownbeat) that holds frame, and `bars` bars from
  // it: start and end in frames. Before the first bar start the bars are
  // counted back at the grid's beat length; the end is clamped to
  // songFrames. False without a grid.
  bool BarsAt(int64_t frame, int beatsPerBar, int bars, int64_t songFrames, int64_t& start, int64_t& end) const;
  // The typical beat length in frames (the median interval); 0 without a grid.
  int64_t BeatLength() const;
};

}  // namespace corvella
