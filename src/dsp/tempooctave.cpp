#include "dsp/tempooctave.h"

#include <algorithm>
#include <cmath>

namespace {

// Onset strength near position x (in steps): the peak within +-2 steps, as the
// tracked beats sit on the step grid and onsets smear over neighbouring steps.
double StrengthAt(const std::vector<double>& df, double x) {
  const long c = std::lround(x);
  double best = 0;
  for (long i = c - 2; i <= c + 2; ++i) {
    if (i >= 0 && i < long(df.size())) best = std::max(best, df[size_t(i)]);
  }
  return best;
}

}  // namespace

TTempoEvidence MeasureTempoEvidence(const std::vector<double>& df, const std::vector<double>& beats,
                                    double tempo) {
  TTempoEvidence e;
  e.tempo = tempo;
  if (beats.size() < 4) return e;
  double phase[2] = {0, 0};
  double onBeat = 0, between = 0;
  for (size_t i = 0; i < beats.size(); ++i) {
    const double s = StrengthAt(df, beats[i]);
    phase[i % 2] += s;
    onBeat += s;
    if (i + 1 < beats.size()) between += StrengthAt(df, 0.5 * (beats[i] + beats[i + 1]));
  }
  const double hi = std::max(phase[0], phase[1]);
  e.alternation = hi > 0 ? std::min(phase[0], phase[1]) / hi : 1.0;
  onBeat /= double(beats.size());
  between /= double(beats.size() - 1);
  e.midpoints = onBeat > 0 ? between / onBeat : 0.0;
  return e;
}

double ChooseTempoOctave(const TTempoEvidence& e, double low, double high) {
  double t = e.tempo;
  while (t > high && t / 2 >= low) t /= 2;
  while (t < low && t * 2 <= high) t *= 2;
  return t;
}
