#include "dsp/beatgrid.h"

#include <algorithm>

namespace corvella {

namespace {

// The phase (beat index modulo period) whose low-band strength stands out
// clearly above every other phase's; -1 when none does.
int StandoutPhase(const std::vector<float>& lows, int period) {
  constexpr double kStandsOut = 1.3;
  std::vector<double> phase(size_t(period), 0.0);
  for (size_t i = 0; i < lows.size(); ++i) phase[i % size_t(period)] += lows[i];
  const size_t best = size_t(std::max_element(phase.begin(), phase.end()) - phase.begin());
  double second = 0;
  for (size_t p = 0; p < phase.size(); ++p)
    if (p != best) second = std::max(second, phase[p]);
  return phase[best] > kStandsOut * second ? int(best) : -1;
}

}  // namespace

int BeatGrid::FirstDownbeat(int beatsPerBar) const {
  // Over two bars at least.
  if (beatsPerBar < 2 || lows.size() != beats.size() || lows.size() < size_t(2 * beatsPerBar))
    return firstStrong;
  const int phase = StandoutPhase(lows, beatsPerBar);
  if (phase >= 0) return phase;
  // A kick on 1 and 3 alike: the half bars are told apart, not which half
  // comes first; bars start on the first strong beat of that phase.
  if (beatsPerBar % 2 == 0) {
    const int half = StandoutPhase(lows, beatsPerBar / 2);
    if (half >= 0) {
      int i = firstStrong;
      while (i % (beatsPerBar / 2) != half) ++i;
      return i;
    }
  }
  return firstStrong;
}

bool BeatGrid::BarStart(size_t i, int beatsPerBar, int first) {
  if (beatsPerBar < 1) return false;
  const long d = long(i) - long(first);
  return ((d % beatsPerBar) + beatsPerBar) % beatsPerBar == 0;
}

int64_t BeatGrid::Nearest(int64_t frame) const {
  if (beats.empty()) return frame;
  const auto it = std::lower_bound(beats.begin(), beats.end(), frame);
  if (it == beats.end()) return beats.back();
  if (it == beats.begin()) return *it;
  return (*it - frame) < (frame - *(it - 1)) ? *it : *(it - 1);
}

int64_t BeatGrid::Next(int64_t frame, int direction) const {
  if (direction > 0) {
    const auto it = std::upper_bound(beats.begin(), beats.end(), frame);
    return it == beats.end() ? frame : *it;
  }
  const auto it = std::lower_bound(beats.begin(), beats.end(), frame);
  return it == beats.begin() ? frame : *(it - 1);
}

int64_t BeatGrid::BeatLength() const {
  if (beats.size() < 2) return 0;
  std::vector<int64_t> d(beats.size() - 1);
  for (size_t i = 1; i < beats.size(); ++i) d[i - 1] = beats[i] - beats[i - 1];
  std::nth_element(d.begin(), d.begin() + long(d.size() / 2), d.end());
  return d[d.size() / 2];
}

bool BeatGrid::BarsAt(int64_t frame, int beatsPerBar, int bars, int64_t songFrames, int64_t& start,
                      int64_t& end) const {
  if (!Valid() || beatsPerBar < 1 || bars < 1 || songFrames <= 0) return false;
  const long n = long(beats.size());
  const int64_t beat = std::max<int64_t>(1, BeatLength());
  // Beat index (possibly before the first or after the last tracked beat)
  // and its frame, extending the grid at its typical beat length.
  const auto frameOf = [&](long i) -> int64_t {
    if (i < 0) return beats.front() + i * beat;
    if (i >= n) return beats.back() + (i - n + 1) * beat;
    return beats[size_t(i)];
  };
  long i;
  if (frame < beats.front())
    i = -long((beats.front() - frame + beat - 1) / beat);
  else
    i = long(std::upper_bound(beats.begin(), beats.end(), frame) - beats.begin()) - 1;
  if (i >= n - 1 && frame >= beats.back()) i = n - 1 + long((frame - beats.back()) / beat);
  // Back to the bar's first beat.
  const long d = ((i - FirstDownbeat(beatsPerBar)) % beatsPerBar + beatsPerBar) % beatsPerBar;
  const long first = i - d;
  start = std::max<int64_t>(0, frameOf(first));
  end = std::min<int64_t>(songFrames, frameOf(first + long(beatsPerBar) * bars));
  return end > start;
}

}  // namespace corvella
