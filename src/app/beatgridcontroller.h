#pragma once
// The song's beat grid in the window: it shows the beats the analysis found
// on the waveform (bar starts stronger), snaps positions to them while
// snapping is on (S), counts bars of 4, 3 or 6 beats, and makes a loop of
// the bar under the cursor or of 2, 4 or 8 bars from it. GUI thread only.

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

#include "dsp/beatgrid.h"
#include "playback/streamplayer.h"

namespace corvella {

class WaveView;

class BeatGridController : public QObject {
 public:
  struct Parts {
    WaveView& view;
    std::function<int64_t()> frameCount;  // frames of the open song (0: none)
    std::function<void(const QString&)> say;  // a passing note in the status strip
    // The selection (the loop) as the view last reported it.
    std::function<bool(int64_t& start, int64_t& end)> selection;
    // Makes [start, end) the loop and turns LOOP on.
    std::function<void(int64_t start, int64_t end)> loop;
  };
  // The bar lengths offered, in beats.
  static constexpr int kBarLengths[] = {4, 3, 6};
  // The loop lengths offered, in bars.
  static constexpr int kLoopBars[] = {1, 2, 4, 8};

  BeatGridController(QObject& parent, Parts parts);

  // The grid of the open song (an empty grid: none), shown at once.
  void SetGrid(BeatGrid grid);
  const BeatGrid& Grid() const { return grid; }
  bool HasGrid() const { return grid.Valid(); }
  // What the player's beat click follows: the grid's beats and bar starts
  // at the bar length now; empty without a grid of a file at rate.
  ClickPlan ClickPlanAt(int rate) const;

  bool Snapping() const { return snap; }
  void SetSnapping(bool on);
  void ToggleSnapping() { SetSnapping(!snap); }
  // frame on the nearest beat while snapping with a grid; else frame.
  int64_t Snap(int64_t frame) const;
  // The next beat after frame (direction > 0) or before it; -1 without a
  // grid or beyond its ends.
  int64_t BeatFrom(int64_t frame, int direction) const;

  int BeatsPerBar() const { return beatsPerBar; }
  void SetBeatsPerBar(int beats);
  // 4 -> 3 -> 6 -> 4.
  void NextBarLength();

  // Loops `bars` bars from the start of the bar that holds frame. False
  // (and a note) without a grid.
  bool LoopBars(int bars, int64_t frame);
  // The key: the bar under the cursor, and pressed again while the loop it
  // made is unchanged, twice as many bars from the same start (1, 2, 4, 8,
  // then 1 again).
  void LoopBarsKey();

 private:
  void Show();

  Parts p;
  BeatGrid grid;
  bool snap = false;
  int beatsPerBar = 4;
  // The loop LoopBarsKey made last: its length in bars and its range.
  int keyBars = 0;
  int64_t keyStart = -1, keyEnd = -1;
};

}  // namespace corvella
