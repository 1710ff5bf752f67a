/*
 * Keeps the open song's beat grid and the bar length, and turns them into the view's beat marks,
 * snapped positions, bar loops and the player's click plan. The constructor hooks Snap into the
 * view, so the view asks this object for each snapped frame. SetGrid and SetBeatsPerBar both
 * redraw the marks through Show and clear the remembered key loop, so the next LoopBarsKey press
 * starts again from one bar.
 */
#include "app/beatgridcontroller.h"

#include <algorithm>

#include "waveview/waveview.h"

namespace corvella {

BeatGridController::BeatGridController(QObject& parent, Parts parts) : QObject(&parent), p(std::move(parts)) {
  // The lambda captures this, so the view's SnapFrame must not be called after this controller is
  // gone.
  p.view.SnapFrame = [this](int64_t frame) { return Snap(frame); };
}

void BeatGridController::SetGrid(BeatGrid g) {
  grid = std::move(g);
  keyBars = 0;
  Show();
}

void BeatGridController::Show() {
  std::vector<bool> bars(grid.beats.size());
  const int first = grid.FirstDownbeat(beatsPerBar);
  // The flags run parallel to grid.beats: flag i says whether beat i starts a bar, given the bar
  // length and the first downbeat.
  for (size_t i = 0; i < bars.size(); ++i) bars[i] = BeatGrid::BarStart(i, beatsPerBar, first);
  p.view.SetBeats(grid.beats, std::move(bars));
}

void BeatGridController::SetSnapping(bool on) {
  snap = on;
  if (!on)
    p.say("Snap to beats: off (S)");
  else if (HasGrid())
    p.say("Snap to beats: on (S; Shift while dragging bypasses)");
  else
    p.say("Snap to beats: on, once SET BPM has found the beats");
}

int64_t BeatGridController::Snap(int64_t frame) const {
  if (!snap || !HasGrid()) return frame;
  return grid.Nearest(frame);
}

int64_t BeatGridController::BeatFrom(int64_t frame, int direction) const {
  if (!HasGrid()) return -1;
  const int64_t next = grid.Next(frame, direction);
  // When Next hands back frame itself there is no beat further in that direction, which is
  // reported as -1.
  return next == frame ? -1 : next;
}

void BeatGridController::SetBeatsPerBar(int beats) {
  if (std::find(std::begin(kBarLengths), std::end(kBarLengths), beats) == std::end(kBarLengths)) return;
  beatsPerBar = beats;
  keyBars = 0;
  Show();
  p.say(QString("Bars of %1 beats").arg(beats));
}

void BeatGridController::NextBarLength() {
  const auto it = std::find(std::begin(kBarLengths), std::end(kBarLengths), beatsPerBar);
  // An unknown length or the last entry wraps to the first, so 6 goes back to 4.
  const auto next = it == std::end(kBarLengths) || it + 1 == std::end(kBarLengths) ? std::begin(kBarLengths) : it + 1;
  SetBeatsPerBar(*next);
}

bool BeatGridController::LoopBars(int bars, int64_t frame) {
  int64_t start = 0, end = 0;
  if (!grid.BarsAt(frame, beatsPerBar, bars, p.frameCount(), start, end)) {
    p.say("No beats yet: SET BPM finds them");
    return false;
  }
  p.loop(start, end);
  return true;
}

void BeatGridController::LoopBarsKey() {
  int bars = 1;
  int64_t start = 0, end = 0;
  int64_t selStart = 0, selEnd = 0;
  // A press counts as a repeat only while a key loop exists and the reported selection still
  // equals its range; any other selection starts over at one bar.
  const bool again = keyBars > 0 && p.selection(selStart, selEnd) && selStart == keyStart && selEnd == keyEnd;
  // Doubling runs 1, 2, 4, 8, and from 8 (the last of kLoopBars) back to 1.
  if (again) bars = keyBars >= kLoopBars[std::size(kLoopBars) - 1] ? 1 : keyBars * 2;
  // Doubling keeps the loop's start: the bars are counted from it.
  const int64_t at = again ? keyStart : p.view.CursorPos;
  if (!grid.BarsAt(at, beatsPerBar, bars, p.frameCount(), start, end)) {
    p.say("No beats yet: SET BPM finds them");
    return;
  }
  // Only a loop that was made is remembered, so a press without beats leaves the previous key loop
  // in place.
  keyBars = bars;
  keyStart = start;
  keyEnd = end;
  p.loop(start, end);
}

ClickPlan BeatGridController::ClickPlanAt(int rate) const {
  ClickPlan plan;
  // The grid's beats are frames at the grid's own rate, so a grid from another rate gives an empty
  // plan.
  if (!grid.Valid() || grid.rate != rate) return plan;
  plan.beats = grid.beats;
  plan.beatsPerBar = beatsPerBar;
  const int first = grid.FirstDownbeat(beatsPerBar);
  for (size_t i = 0; i < grid.beats.size(); ++i) plan.barStarts.push_back(BeatGrid::BarStart(i, beatsPerBar, first));
  plan.beatFrames = grid.BeatLength();
  return plan;
}

}  // namespace corvella
