/*
 * Turns the `[`, `]` and Alt+arrow keys into loop ranges. SetEdgeHere and Nudge each work out a
 * new [start, end) from the cursor, the snap, the beat grid or a fixed step, and both finish in
 * Apply, which sets the view's selection, turns the loop on, restarts play while playing and
 * reports the range. The edge handled last is kept in active, so Nudge moves that one.
 */
#include "app/loopshaper.h"

#include <algorithm>
#include <cmath>

#include "app/numformat.h"
#include "waveview/waveview.h"

namespace corvella {

LoopShaper::LoopShaper(QObject& parent, Parts parts) : QObject(&parent), p(std::move(parts)) {}

QString LoopShaper::Time(int64_t frame) const { return FormatFrameTime(frame, p.sampleRate()); }

// At 44100 Hz, fine gives llround(44.1) = 44 frames, 120 BPM gives 44100 * 60 / 120 = 22050
// frames, and without a BPM kStepMs gives 2205. A result is never below 1 frame, and a rate below
// 1 counts as 1.
int64_t LoopShaper::StepFrames(bool fine) const {
  const double rate = std::max(1, p.sampleRate());
  if (fine) return std::max<int64_t>(1, std::llround(rate / 1000.0));
  const double bpm = p.bpm ? p.bpm() : 0.0;
  if (bpm > 0 && std::isfinite(bpm)) return std::max<int64_t>(1, std::llround(rate * 60.0 / bpm));
  return std::max<int64_t>(1, std::llround(rate * kStepMs / 1000.0));
}

void LoopShaper::SetEdgeHere(Edge edge) {
  const int64_t n = p.frameCount();
  // A song of zero or one frame has no room for a start before an end.
  if (n <= 1) return;
  const int64_t heard = std::clamp<int64_t>(p.view.CursorPos, 0, n - 1);
  const int64_t here = std::clamp<int64_t>(p.snap ? p.snap(heard) : heard, 0, n - 1);
  int64_t start = 0, end = n;
  const bool looped = p.selection(start, end) && end > start;
  if (!looped) start = 0, end = n;
  active = edge;
  if (edge == Edge::Start) {
    if (end <= here) end = n;
    Apply(here, end);
  } else {
    // Even with start put back to 0, here can still be 0, and only that case is refused.
    if (here <= start) start = 0;
    if (here <= start) {
      p.say("The loop's end must come after its start");
      return;
    }
    Apply(start, here);
  }
}

void LoopShaper::Nudge(int steps, bool fine) {
  const int64_t n = p.frameCount();
  int64_t start = 0, end = 0;
  if (n <= 1 || !p.selection(start, end) || end <= start) {
    p.say("No loop to move: set one with [ and ]");
    return;
  }
  int64_t& edge = active == Edge::Start ? start : end;
  // A beat is the next beat of the grid where there is one that way.
  int64_t moved = edge;
  for (int i = 0; !fine && p.beatFrom && i < std::abs(steps); ++i) {
    const int64_t next = p.beatFrom(moved, steps);
    if (next < 0) break;
    moved = next;
  }
  // When no beat moved the edge (fine, no grid, or no beat that way), a fixed step of StepFrames
  // times steps is used; the clamps then keep at least one frame between the edges.
  if (moved == edge) moved = edge + StepFrames(fine) * steps;
  if (active == Edge::Start)
    start = std::clamp<int64_t>(moved, 0, end - 1);
  else
    end = std::clamp<int64_t>(moved, start + 1, n);
  Apply(start, end);
}

void LoopShaper::Apply(int64_t start, int64_t end) {
  const bool playing = p.view.Playing();
  p.view.SetSelection(true, start, end);
  p.setLoop(true);
  // The play starts at the selection's start: after `[` that is the point
  // heard now, so nothing is skipped or repeated.
  if (playing) p.restart();
  p.say(QString("Loop %1 \u2013 %2 (%3 moves with Alt+arrows)")
            .arg(Time(start), Time(end), active == Edge::Start ? "start" : "end"));
}

}  // namespace corvella
