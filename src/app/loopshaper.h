#pragma once
// The loop shaped while playing. The loop is the view's selection (LOOP
// plays it over and over): `[` puts its start and `]` its end at the point
// heard now (the cursor while stopped), on the nearest beat while snapping;
// Alt+Left/Right move the edge set last to the next beat of the song's beat
// grid (without a grid by 60 / the song's BPM, once measured; kStepMs
// without a measurement) and Alt+Shift+Left/Right by a millisecond. Setting an edge
// turns the loop on. The player plays a range fixed when it starts, so a
// change made while playing starts the changed loop at once from its start
// (after `[`, the point heard). GUI thread only.

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

namespace corvella {

class WaveView;

class LoopShaper : public QObject {
 public:
  // The nudge without a measured tempo.
  static constexpr int kStepMs = 50;

  struct Parts {
    WaveView& view;
    std::function<int64_t()> frameCount;  // frames of the open song (0: none)
    std::function<int()> sampleRate;
    std::function<double()> bpm;  // the song's BPM as counted; 0: not measured
    // The selection as the view last reported it.
    std::function<bool(int64_t& start, int64_t& end)> selection;
    std::function<void(bool)> setLoop;
    std::function<void()> restart;  // plays the view's selection from its start
    std::function<void(const QString&)> say;  // a passing note in the status strip
    // Where an edge set at a frame goes (the nearest beat while snapping).
    std::function<int64_t(int64_t)> snap;
    // The next beat of the grid after a frame (direction > 0) or before it;
    // -1 when there is none.
    std::function<int64_t(int64_t frame, int direction)> beatFrom;
  };
  enum class Edge { Start, End };

  LoopShaper(QObject& parent, Parts parts);

  // `[` and `]`: the edge at the point heard now. An end at or before the
  // start makes the loop run from the song's start; a start at or after the
  // end makes it run to the song's end.
  void SetEdgeHere(Edge edge);
  // Moves the edge set last (the end until one was set) by steps beats, or
  // by steps milliseconds when fine; nothing without a loop.
  void Nudge(int steps, bool fine);
  Edge ActiveEdge() const { return active; }
  // The nudge in frames without a grid: a beat, a millisecond when fine.
  int64_t StepFrames(bool fine) const;
  // Shows [start, end) as the loop, turns the loop on and, while playing,
  // starts it again from start.
  void Apply(int64_t start, int64_t end);

 private:
  QString Time(int64_t frame) const;

  Parts p;
  Edge active = Edge::End;
};

}  // namespace corvella
